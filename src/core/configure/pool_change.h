#pragma once

// The pool page's model: what to do with each of the three pool positions, the worker template
// checks, and the per-miner expansion of a worker template.

#include "core/configure/insertions_packer.h"
#include "core/net/miner_ip.h"
#include "core/values/miner_values.h"

#include <QList>
#include <QString>
#include <optional>

// {ip1} … {ip4}: the first to fourth number of the miner's address, so rig.{ip3}x{ip4} on
// 10.0.5.37 names the worker rig.5x37.
const InsertionTable<MinerIp>& insertFuncs();

// The worker name for one miner: the template with its insertions filled from the address. A text
// without insertions comes back unchanged; one that is not a valid template too (it was never
// checked by the pool page, so it is sent as typed).
QString expandWorkerTemplate(const QString& workerTemplate, const MinerIp& ip);
// The pool entries of a pool change as one miner is to receive them: every worker expanded.
// An address that is not valid IPv4 leaves the entries unchanged.
QList<std::optional<BaseMinerPool>> poolsForMiner(const QList<std::optional<BaseMinerPool>>& pools,
                                                  const QString& minerIp);

// The editable state of one pool position.
class PoolChange {
public:
    static PoolChange empty() { return PoolChange(); }

    PoolMarker marker() const { return marker_; }
    const QString& url() const { return url_; }
    const QString& worker() const { return worker_; }
    const InsertionsPacker<MinerIp>& packer() const { return packer_; }
    const QString& pass() const { return pass_; }

    // Each stores its value and returns validate().
    std::optional<QString> setMarker(PoolMarker marker);
    std::optional<QString> setUrl(const QString& url);
    std::optional<QString> setWorker(const QString& worker);
    std::optional<QString> setPass(const QString& pass);

    // The first problem of this position, or absent. With marker edit it also re-parses the
    // worker template into packer().
    std::optional<QString> validate();

    PoolChange clone() const { return *this; }

    // edit: the pool as typed (its worker still a template); skip: absent (keep the miner's own);
    // empty: a pool with three empty texts.
    std::optional<BaseMinerPool> toBaseMinerPool() const;

private:
    PoolMarker marker_ = PoolMarker::skip;
    QString url_;
    QString worker_;
    InsertionsPacker<MinerIp> packer_;
    QString pass_;
};

// The three positions as entered on the pool page; they live for the whole run of the program, so
// the page opens with what the operator last entered.
PoolChange& poolChange1State();
PoolChange& poolChange2State();
PoolChange& poolChange3State();

// The pool page's result: independent copies of the three positions.
struct ChangePoolsTarget {
    PoolChange pool1;
    PoolChange pool2;
    PoolChange pool3;

    // Exactly three entries, for positions 1, 2 and 3.
    QList<std::optional<BaseMinerPool>> toBaseMinerPools() const;
};

// The captions of the marker drop-down, in drop-down order.
struct PoolMarkerItem {
    PoolMarker marker;
    QString caption;
};
const QList<PoolMarkerItem>& dropdownItems();

// Characters the pool fields accept; anything else typed or pasted is dropped.
QString filterPoolAddress(const QString& text);
QString filterPoolWorker(const QString& text);

#pragma once

#include "core/miners/base_miner.h"
#include "core/miners/miner_clients.h"
#include "core/protocol/cgminer/cgminer_api.h"
#include "core/protocol/cgminer/cgminer_stats_dto.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

// A miner reached only through the cgminer API on TCP 4028. It can be watched, not commanded:
// it supports no command, and its unlock fails with "Operation is not supported" without touching
// the network.
class Cgminer : public BaseMiner {
public:
    // Talks through the clients' CgminerApi. Without clients the miner only holds readings: a refresh
    // counts as a missed answer.
    explicit Cgminer(QString ip, MinerClientsPtr clients = nullptr);

    // The cgminer probe of a discovery. `existing` is the miner already known at the address:
    // another kind gives nullptr at once; a Cgminer is refreshed and returned. Without an answer,
    // nullptr. The device's type is offered to `handOver` (without one, the clients' drivers
    // are asked afresh): when a hand-over of the cgminer driver recognises it, the model is marked
    // and the miner the other driver finds, when it finds one, is returned instead.
    static QCoro::Task<MinerPtr> discoverMiner(MinerClientsPtr clients, QString ip,
                                               MinerPtr existing = nullptr, HandOver handOver = {});

    const std::optional<CgminerStatsDto>& stats() const { return stats_; }
    bool reportsAntminer() const { return reportsAntminer_; }

    static inline const QString driverName = QStringLiteral("Cgminer");
    QString kindName() const override { return driverName; }
    static bool takes(CommandKind) { return false; }

    // Reads the statistics again; never throws. A missed answer keeps the last readings and counts
    // up notRespondingCount; an answer sets it back to 0. The caller keeps the miner alive until
    // the refresh has ended.
    QCoro::Task<void> updateStatisticsInfo(bool updateStatus = false) override;

    QCoro::Task<void> unlock(std::optional<QString> password, std::optional<QString> apiKey) override;

    // Stores a reply as discovery and refresh do (merged into the statistics already held).
    void applyStats(CgminerStatsDto stats);

private:
    // The readings as the statistics held now give them.
    void fillReadings();

    MinerClientsPtr clients_;
    std::optional<CgminerStatsDto> stats_;
    bool reportsAntminer_ = false;
};

#pragma once

// The stock firmware's web interface ("http://<host>/cgi-bin/<name>.cgi") behind HTTP Digest
// authentication. Every exchange is one lean request on a socket of the calling thread
// (core/net/http_fetch.h), GET and POST alike: a command's body is a few hundred bytes of JSON and
// leaves with the request head. The bounds are those of the other commands: connect and a total
// receive time that arriving bytes never extend, an answer of at most
// AnswerSizeLimit::commandAnswerBytes.
//
// Authentication: the first request to a device goes without credentials; its 401 carries the
// challenge, and the request is sent again with the digest (the password itself never leaves this
// process). The challenge is kept per device with its nonce count, so later requests authenticate
// at once with the next count; a device that no longer knows the nonce (rebooted, expired) answers
// 401 with a new challenge, and the request is sent once more. A 401 to a digest computed against
// a challenge of the same call is a refused user name or password.
//
// The client is a small value (options and a shared challenge cache) and is copied into every job.

#include "core/protocol/stock_web/digest_auth.h"
#include "core/protocol/stock_web/stock_web_records.h"
#include "core/util/app_exception.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QMutex>

#include <memory>
#include <optional>

// A failed exchange, in the operator's words. `credentialsRefused` tells a refused user name or
// password apart from every other failure (a per-miner error, never a reason to stop the others).
class StockWebException : public AppException {
public:
    explicit StockWebException(QString message, bool credentialsRefused = false)
        : AppException(std::move(message)), credentialsRefused_(credentialsRefused) {}
    bool credentialsRefused() const { return credentialsRefused_; }

private:
    bool credentialsRefused_;
};

// The last challenge of each device and how often its nonce was used. Shared by every copy of a
// client, across the worker threads.
class StockWebNonceCache {
public:
    // More devices than any farm has; past it the cache starts over (a device then costs one more
    // 401 round trip).
    static constexpr qsizetype maxDevices = 100'000;

    struct Use {
        DigestChallenge challenge;
        quint32 count = 0;
        QByteArray cnonce;
    };

    // The challenge to answer for `host` with its next count, or nothing when none is known.
    std::optional<Use> next(const QString& host);
    void store(const QString& host, DigestChallenge challenge);
    void forget(const QString& host);

private:
    struct Entry {
        DigestChallenge challenge;
        quint32 count = 0;
        QByteArray cnonce;
    };
    QMutex mutex_;
    QHash<QString, Entry> entries_;
};

// The miner configuration as the device sent it: every key kept, so that a write changes only what
// it means to change.
struct StockMinerConf {
    QJsonObject object;
    StockMinerConfDto known; // the keys this driver reads, checked

    // The work mode ("bitmain-work-mode": 0 normal, 1 sleep, 3 low power), when the device says it.
    std::optional<int> workMode() const;
    // This configuration with the pools replaced: position i of `pools` goes to slot i, an absent
    // position keeps the slot as it is, and the firmware's three slots are always sent.
    StockMinerConf withPools(const QList<std::optional<StockPoolDto>>& pools) const;
    StockMinerConf withWorkMode(int mode) const;
};

class StockWebClient {
public:
    // The firmware's web interface has three pool slots.
    static constexpr qsizetype poolSlots = 3;
    static constexpr int workModeNormal = 0;
    static constexpr int workModeSleep = 1;

    struct Options {
        quint16 port = 80;
        qint64 connectMs = 3'000;
        // The firmware's CGI scripts run a shell per request and a configuration write restarts the
        // miner process; peers give these requests 15 s as well.
        qint64 receiveMs = 15'000;
        qint64 maxBodyBytes = 1024 * 1024;
    };

    StockWebClient() : StockWebClient(Options{}) {}
    explicit StockWebClient(Options options, std::shared_ptr<StockWebNonceCache> cache = nullptr);
    const Options& options() const { return options_; }

    QCoro::Task<StockSystemInfoDto> systemInfo(QString host, DigestCredentials credentials) const;
    QCoro::Task<StockMinerConf> minerConf(QString host, DigestCredentials credentials) const;
    QCoro::Task<void> setMinerConf(QString host, StockMinerConf conf, DigestCredentials credentials) const;
    QCoro::Task<void> reboot(QString host, DigestCredentials credentials) const;
    QCoro::Task<void> setBlink(QString host, bool on, DigestCredentials credentials) const;
    QCoro::Task<bool> blinking(QString host, DigestCredentials credentials) const;
    // `credentials` hold the current password.
    QCoro::Task<void> changePassword(QString host, DigestCredentials credentials, QString newPassword) const;

    // One authenticated exchange; the body of a 2xx answer, or StockWebException.
    QCoro::Task<QByteArray> exchange(QString host, QByteArray method, QByteArray path, QByteArray body,
                                     DigestCredentials credentials) const;

private:
    Options options_;
    std::shared_ptr<StockWebNonceCache> cache_;
};

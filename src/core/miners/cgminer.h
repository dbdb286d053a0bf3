#pragma once

#include "core/miners/base_miner.h"
#include "core/miners/miner_clients.h"
#include "core/protocol/cgminer/cgminer_api.h"
#include "core/protocol/cgminer/cgminer_stats_dto.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

// A miner reached only through the cgminer API on TCP 4028. It can be watched, not commanded:
// every command fails with "Operation is not supported" without touching the network.
class Cgminer : public BaseMiner {
public:
    // Talks through `clients->cgminer`. Without clients the miner only holds readings: a refresh
    // counts as a missed answer.
    explicit Cgminer(QString ip, MinerClientsPtr clients = nullptr);

    // The cgminer probe of a discovery. `existing` is the miner already known at the address:
    // another kind gives nullptr at once; a Cgminer is refreshed and returned. Without an answer,
    // nullptr. A device whose type names an Antminer is probed again through the clients'
    // `antminerProbe` (or `reprobe` in its place when given: a discovery that shares that read
    // with its own firmware probe), whose miner, when it gives one, is returned instead.
    static QCoro::Task<MinerPtr> discoverMiner(MinerClientsPtr clients, QString ip,
                                               MinerPtr existing = nullptr,
                                               MinerClients::AntminerProbe reprobe = {});

    const std::optional<CgminerStatsDto>& stats() const { return stats_; }
    bool reportsAntminer() const { return reportsAntminer_; }

    QString kindName() const override { return QStringLiteral("Cgminer"); }

    // Reads the statistics again; never throws. A missed answer keeps the last readings and counts
    // up notRespondingCount; an answer sets it back to 0. The caller keeps the miner alive until
    // the refresh has ended.
    QCoro::Task<void> updateStatisticsInfo(bool updateStatus = false) override;

    QCoro::Task<void> unlock(std::optional<QString> password, std::optional<QString> apiKey) override;
    QCoro::Task<void> reboot() override;
    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> restart() override;
    QCoro::Task<void> removeFirmware() override;
    QCoro::Task<void> changePools(QList<std::optional<BaseMinerPool>> pools) override;
    QCoro::Task<void> changePassword(QString currentPassword, QString newPassword) override;
    QCoro::Task<void> addApiKey(QString key, QString description) override;
    QCoro::Task<void> deleteApiKey(QString key) override;
    QCoro::Task<void> updateFirmware(FirmwareArchivePtr archive, ProgressFunction onProgress) override;

    // Stores a reply as discovery and refresh do (merged into the statistics already held).
    void applyStats(CgminerStatsDto stats);

private:
    // The readings as the statistics held now give them.
    void fillReadings();

    MinerClientsPtr clients_;
    std::optional<CgminerStatsDto> stats_;
    bool reportsAntminer_ = false;
};

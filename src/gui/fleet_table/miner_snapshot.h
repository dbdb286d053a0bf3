#pragma once

// A copy of one miner's readings, taken on the main thread. Miner objects belong to the main
// thread; a snapshot holds only values, so the miners list can sort and format it in a worker.
// It is a BaseMiner itself, so the shared comparators and the field catalogue work on it as they
// do on a live miner.

#include "core/miners/base_miner.h"

#include <array>
#include <memory>
#include <mutex>

class MinerSnapshot final : public BaseMiner {
public:
    // Reads every reading of `miner` once. Call on the main thread.
    static std::shared_ptr<MinerSnapshot> of(const BaseMiner& miner);

    // A snapshot made from values (tests and benchmarks).
    struct Readings {
        std::optional<QString> model;
        std::optional<std::chrono::microseconds> uptime;
        std::optional<double> hashrate;
        std::optional<HrMeasureEnum> hashrateMeasure;
        std::optional<QString> platform;
        std::optional<QString> installType;
        std::optional<QString> firmware;
        std::optional<int> power;
        std::optional<TempRange> chipTemp;
        std::optional<TempRange> boardTemp;
        std::optional<QList<Fan>> fanSpeed;
        bool unlocked = false;
        bool hasDashboard = false;
        QString kindName;
        int notRespondingCount = 0;
    };
    MinerSnapshot(const QString& ip, Readings readings);

    std::optional<QString> model() const override { return r_.model; }
    std::optional<std::chrono::microseconds> uptime() const override { return r_.uptime; }
    std::optional<double> hashrate() const override { return r_.hashrate; }
    std::optional<HrMeasureEnum> hashrateMeasure() const override { return r_.hashrateMeasure; }
    std::optional<QString> platform() const override { return r_.platform; }
    std::optional<QString> installType() const override { return r_.installType; }
    std::optional<QString> firmware() const override { return r_.firmware; }
    std::optional<int> power() const override { return r_.power; }
    std::optional<TempRange> chipTemp() const override { return r_.chipTemp; }
    std::optional<TempRange> boardTemp() const override { return r_.boardTemp; }
    std::optional<QList<Fan>> fanSpeed() const override { return r_.fanSpeed; }
    bool unlocked() const override { return r_.unlocked; }
    QString kindName() const override { return r_.kindName; }
    // Whether the live miner had a web interface to open (the live miner opens it).
    bool hasDashboard() const { return r_.hasDashboard; }

    // The display text of a field, formatted once on first use (from any thread).
    const QString& text(MinerFieldEnum field) const;

    // A snapshot only holds values; it cannot talk to the device.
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
    QCoro::Task<void> updateFirmware(QString filePath, ProgressFunction onProgress) override;

private:
    Readings r_;
    mutable std::once_flag textsOnce_;
    mutable std::array<QString, MinerField::count> texts_;
};

using MinerSnapshotPtr = std::shared_ptr<const MinerSnapshot>;

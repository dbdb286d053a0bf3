/*
 * Stands in for a miner in table and fleet tests: readings come from public fields or fixed
 * values, and commands finish at once. One flag, fixed at construction, decides whether it
 * presents itself as a firmware miner with a platform and a dashboard or as a plain one.
 * Statistics and unlock do nothing, reboot succeeds or fails as the test chooses, and the other
 * commands fail as unsupported. The two functions at the end build a single miner or a whole map
 * of them.
 */
#pragma once

// A miner with readings a test sets directly; it never talks to a device.

#include "core/miners/base_miner.h"
#include "core/util/app_exception.h"

#include <memory>

class FakeMiner final : public BaseMiner {
public:
    explicit FakeMiner(const QString& ip, bool firmware = false) : BaseMiner(ip), firmware_(firmware) {}

    // Unset until a test gives a value, which is how a missing reading is produced.
    std::optional<QString> modelValue;
    std::optional<double> hashrateValue;
    std::optional<HrMeasureEnum> measure = HrMeasureEnum::tHs;
    std::optional<int> powerValue;
    bool unlockedValue = false;
    // Counts calls of the function that openDashboard() hands out, not calls of openDashboard()
    // itself.
    int dashboardOpened = 0;
    // A reboot answers at once; with this set it fails with the text given.
    std::optional<QString> rebootError;

    std::optional<QString> model() const override { return modelValue; }
    // 3725 seconds is 1 hour, 2 minutes and 5 seconds, so hours, minutes and seconds all differ.
    std::optional<std::chrono::microseconds> uptime() const override { return std::chrono::seconds(3725); }
    std::optional<double> hashrate() const override { return hashrateValue; }
    std::optional<HrMeasureEnum> hashrateMeasure() const override { return measure; }
    std::optional<QString> platform() const override {
        return firmware_ ? std::optional<QString>(QStringLiteral("xil")) : std::nullopt;
    }
    std::optional<QString> installType() const override { return std::nullopt; }
    std::optional<QString> firmware() const override { return QStringLiteral("2024.01"); }
    std::optional<int> power() const override { return powerValue; }
    std::optional<TempRange> chipTemp() const override { return TempRange{71, 55}; }
    std::optional<TempRange> boardTemp() const override { return std::nullopt; }
    std::optional<QList<Fan>> fanSpeed() const override { return QList<Fan>{{5400}, {5430}}; }
    bool unlocked() const override { return unlockedValue; }
    std::optional<std::function<void()>> openDashboard() const override {
        if (!firmware_)
            return std::nullopt;
        // The method is const but the returned function has to raise the counter. This is well
        // defined as long as the object was not created const, which holds for fakeMiner(). The
        // function keeps a plain pointer, so it must not outlive the miner.
        auto* self = const_cast<FakeMiner*>(this);
        return [self] { ++self->dashboardOpened; };
    }
    QString kindName() const override {
        return firmware_ ? QStringLiteral("Antminer") : QStringLiteral("Cgminer");
    }

    QCoro::Task<void> updateStatisticsInfo(bool) override { co_return; }
    QCoro::Task<void> unlock(std::optional<QString>, std::optional<QString>) override { co_return; }
    QCoro::Task<void> reboot() override {
        // Read when the reboot runs, so a test can change the outcome between two calls. The
        // exception travels in the task and surfaces where it is awaited.
        if (rebootError)
            throw AppException(*rebootError);
        co_return;
    }
    QCoro::Task<void> start() override { return unsupported(); }
    QCoro::Task<void> stop() override { return unsupported(); }
    QCoro::Task<void> restart() override { return unsupported(); }
    QCoro::Task<void> removeFirmware() override { return unsupported(); }
    QCoro::Task<void> changePools(QList<std::optional<BaseMinerPool>>) override { return unsupported(); }
    QCoro::Task<void> changePassword(QString, QString) override { return unsupported(); }
    QCoro::Task<void> addApiKey(QString, QString) override { return unsupported(); }
    QCoro::Task<void> deleteApiKey(QString) override { return unsupported(); }
    QCoro::Task<void> updateFirmware(QString, ProgressFunction) override { return unsupported(); }

private:
    // The co_return is never reached, but it makes this function a coroutine. Without it the
    // exception would leave the call directly instead of through the returned task.
    static QCoro::Task<void> unsupported() {
        throw AppException(QStringLiteral("Operation is not supported"));
        co_return;
    }
    bool firmware_;
};

inline std::shared_ptr<FakeMiner> fakeMiner(const QString& ip, double hashrate = 0, bool firmware = false) {
    auto miner = std::make_shared<FakeMiner>(ip, firmware);
    // The default is a rate of 0, which is a reading; for a missing one a test resets the field
    // afterwards.
    miner->hashrateValue = hashrate;
    miner->modelValue = firmware ? QStringLiteral("S19j Pro") : QStringLiteral("L7");
    return miner;
}

// A map of `count` miners at 10.0.x.y with hash rates from `rate(i)`.
template <typename Rate> MinersMap fakeFleet(int count, Rate rate, bool firmwareEveryOther = true) {
    MinersMap map;
    for (int i = 0; i < count; ++i) {
        const QString ip = QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
        // Even indexes get the firmware kind, so the first miner has it; passing false makes the
        // whole fleet plain.
        map.insert(ip, fakeMiner(ip, rate(i), firmwareEveryOther && i % 2 == 0));
    }
    return map;
}

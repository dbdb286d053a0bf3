#pragma once

// A scriptable miner for task, queue and fleet table tests: its readings are what the test sets;
// every operation is recorded, takes the time the test sets (on its clock, so a
// ManualClock drives it), may be held until the test releases it, and succeeds or fails as
// scripted. A gauge shared by many fakes measures how many operations run at once.

#include "core/miners/base_miner.h"
#include "core/util/app_exception.h"
#include "core/util/clock.h"
#include "core/util/external_result.h"
#include "core/work/tasks/discover_task.h"
#include "support/fake_commands.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// How many operations run at once, and the most that ever did.
struct InFlightGauge {
    int current = 0;
    int peak = 0;
    int started = 0;
    void enter() {
        ++started;
        peak = std::max(peak, ++current);
    }
    void leave() { --current; }
};

// Waits `ms` on `clock` (the system's time when null; 0: not at all).
inline QCoro::Task<void> clockDelay(Clock* clock, qint64 ms) {
    if (ms <= 0)
        co_return;
    ExternalResult<void> elapsed;
    Clock::orSystem(clock).singleShot(ms, nullptr, [elapsed] { elapsed.set(); });
    co_await elapsed;
}

class FakeMiner : public BaseMiner {
public:
    explicit FakeMiner(QString ip, QString kind = QStringLiteral("Antminer")) : BaseMiner(std::move(ip)) {
        reported.model = QStringLiteral("Fake");
        reported.kindName = std::move(kind);
    }

    // --- Readings ---
    // The readings the miner holds, set as a driver fills them (ip, intCode, notRespondingCount and
    // busy stay the miner record's own). A successful unlock sets `unlocked`; with `hasDashboard`
    // the fake has a web interface, and opening it counts in dashboardOpened.
    MinerReadings& reported = ownReadings();
    int dashboardOpened = 0;

    // --- Script ---
    std::optional<QString> failure;       // every operation fails with this message
    QHash<QString, QString> failures;     // or only the named operation
    qint64 delayMs = 0;                   // every operation takes this long…
    Clock* clock = nullptr;               // …on this clock (null: the system's time)
    bool held = false;                    // operations wait for release()
    std::shared_ptr<InFlightGauge> gauge; // shared counter of operations running at once
    std::vector<double> firmwareProgress; // values reported by updateFirmware, in order
    bool firmwareFailsAfterProgress = false;

    // --- What happened ---
    QStringList calls;
    int refreshes = 0;
    std::optional<QString> lastPassword;
    std::optional<QString> lastApiKey;
    QList<std::optional<BaseMinerPool>> lastPools;

    // Lets every held operation go on.
    void release() {
        auto waiting = std::exchange(holds_, {});
        for (auto& hold : waiting)
            hold.set();
    }
    int heldCount() const { return static_cast<int>(holds_.size()); }

    std::optional<std::function<void()>> openDashboard() const override {
        if (!reported.hasDashboard)
            return std::nullopt;
        auto* self = const_cast<FakeMiner*>(this);
        return [self] { ++self->dashboardOpened; };
    }
    QString kindName() const override { return reported.kindName; }

    QCoro::Task<void> updateStatisticsInfo(bool) override {
        ++refreshes;
        return operate(QStringLiteral("updateStatisticsInfo"));
    }
    QCoro::Task<void> unlock(std::optional<QString> password, std::optional<QString> apiKey) override {
        lastPassword = password;
        lastApiKey = apiKey;
        co_await operate(QStringLiteral("unlock"));
        reported.unlocked = true;
    }
    bool supports(CommandKind kind) const override {
        return reported.kindName != QLatin1String("Cgminer") && fakeFirmwareSupports(kind);
    }
    QCoro::Task<void> run(MinerCommand command) override { return runOnFake(*this, command); }
    QCoro::Task<void> reboot() { return operate(QStringLiteral("reboot")); }
    QCoro::Task<void> start() { return operate(QStringLiteral("start")); }
    QCoro::Task<void> stop() { return operate(QStringLiteral("stop")); }
    QCoro::Task<void> restart() { return operate(QStringLiteral("restart")); }
    QCoro::Task<void> removeFirmware() { return operate(QStringLiteral("removeFirmware")); }
    QCoro::Task<void> changePools(QList<std::optional<BaseMinerPool>> pools) {
        lastPools = pools;
        return operate(QStringLiteral("changePools"));
    }
    QCoro::Task<void> changePassword(QString, QString) { return operate(QStringLiteral("changePassword")); }
    QCoro::Task<void> addApiKey(QString, QString) { return operate(QStringLiteral("addApiKey")); }
    QCoro::Task<void> deleteApiKey(QString) { return operate(QStringLiteral("deleteApiKey")); }
    QCoro::Task<void> updateFirmware(FirmwareArchivePtr, ProgressFunction onProgress) {
        calls.append(QStringLiteral("updateFirmware"));
        Gauge inFlight(gauge);
        for (double value : firmwareProgress) {
            co_await clockDelay(clock, delayMs);
            onProgress(value);
        }
        if (firmwareFailsAfterProgress)
            throw AppException(QStringLiteral("Upload failed"));
        co_await finish(QStringLiteral("updateFirmware"));
    }

protected:
    QCoro::Task<void> operate(QString name) {
        calls.append(name);
        Gauge inFlight(gauge);
        co_await clockDelay(clock, delayMs);
        co_await finish(name);
    }

private:
    struct Gauge {
        std::shared_ptr<InFlightGauge> gauge;
        explicit Gauge(std::shared_ptr<InFlightGauge> g) : gauge(std::move(g)) {
            if (gauge)
                gauge->enter();
        }
        ~Gauge() {
            if (gauge)
                gauge->leave();
        }
        Gauge(const Gauge&) = delete;
        Gauge& operator=(const Gauge&) = delete;
    };

    QCoro::Task<void> finish(QString name) {
        if (held) {
            ExternalResult<void> hold;
            holds_.push_back(hold);
            co_await hold;
        }
        if (failure)
            throw AppException(*failure);
        if (failures.contains(name))
            throw AppException(failures.value(name));
    }

    std::vector<ExternalResult<void>> holds_;
};

// A settings record and a firmware-miner kind that takes it, for the settings cloning task.
struct FakeSettings {
    QString label;
};

class FakeFirmwareMiner : public FakeMiner {
public:
    explicit FakeFirmwareMiner(QString ip) : FakeMiner(std::move(ip), QStringLiteral("Antminer")) {}
    std::optional<QString> writtenSettings;
    QCoro::Task<void> updateSettings(FakeSettings settings) {
        writtenSettings = settings.label;
        return operate(QStringLiteral("updateSettings"));
    }
};

// A fleet answering discovery probes: which kind answers at which address, and how long a probe
// takes. A probe refreshes and returns a known miner of its own kind, ignores one of the other
// kind, and makes a new FakeMiner where its kind answers.
class FakeFleet {
public:
    explicit FakeFleet(Clock* clock = nullptr) : clock(clock) {}

    QHash<QString, QString> kindByIp;       // address → "Cgminer" or "Antminer"
    QHash<QString, QString> probeErrorByIp; // address → error message of the cgminer probe
    qint64 probeDelayMs = 0;
    Clock* clock = nullptr; // times the probes (null: the system's time)
    std::shared_ptr<InFlightGauge> gauge = std::make_shared<InFlightGauge>();
    QStringList probeLog; // "<kind>@<ip>@<ms>" per probe started

    Discoverer probe(const QString& kind) {
        return [this, kind](QString ip, MinerPtr existing) -> QCoro::Task<MinerPtr> {
            return run(kind, std::move(ip), std::move(existing));
        };
    }
    MinerProbes probes() {
        return MinerProbes::of({probe(QStringLiteral("Cgminer")), probe(QStringLiteral("Antminer"))});
    }

private:
    QCoro::Task<MinerPtr> run(QString kind, QString ip, MinerPtr existing) {
        probeLog.append(kind + u'@' + ip + u'@' + QString::number(Clock::orSystem(clock).nowMs()));
        gauge->enter();
        co_await clockDelay(clock, probeDelayMs);
        gauge->leave();
        if (kind == QLatin1String("Cgminer") && probeErrorByIp.contains(ip))
            throw AppException(probeErrorByIp.value(ip));
        if (existing) {
            if (existing->kindName() != kind)
                co_return MinerPtr{};
            co_await existing->updateStatisticsInfo(true);
            co_return existing;
        }
        if (kindByIp.value(ip) != kind)
            co_return MinerPtr{};
        auto found = std::make_shared<FakeMiner>(ip, kind);
        found->clock = clock;
        co_return found;
    }
};

// Miners by address from a list of fakes.
template <typename... Miners> MinersMap minersMap(const Miners&... miners) {
    MinersMap map;
    (map.insert(miners->ip(), miners), ...);
    return map;
}

// A miner with the readings the fleet table tests expect: a firmware miner (an Antminer with a web
// interface and a platform) or a cgminer device.
inline std::shared_ptr<FakeMiner> fakeMiner(const QString& ip, double hashrate = 0, bool firmware = false) {
    auto miner =
        std::make_shared<FakeMiner>(ip, firmware ? QStringLiteral("Antminer") : QStringLiteral("Cgminer"));
    MinerReadings& r = miner->reported;
    r.model = firmware ? QStringLiteral("S19j Pro") : QStringLiteral("L7");
    r.uptime = std::chrono::seconds(3725);
    r.hashrate = hashrate;
    r.hashrateMeasure = HrMeasureEnum::tHs;
    if (firmware)
        r.platform = QStringLiteral("xil");
    r.firmware = QStringLiteral("2024.01");
    r.chipTemp = TempRange{71, 55};
    r.fanSpeed = QList<Fan>{{5400}, {5430}};
    r.hasDashboard = firmware;
    return miner;
}

// A map of `count` miners at 10.0.x.y with hash rates from `rate(i)`.
template <typename Rate> MinersMap fakeFleet(int count, Rate rate, bool firmwareEveryOther = true) {
    MinersMap map;
    for (int i = 0; i < count; ++i) {
        const QString ip = QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
        map.insert(ip, fakeMiner(ip, rate(i), firmwareEveryOther && i % 2 == 0));
    }
    return map;
}

// The polling loop against the fleet simulator: real sockets through the worker pool, with the
// loop's own time on a clock the test drives. While a task is in flight the test clock follows
// real time in small steps; while the queue is idle it jumps ahead.
#include "core/net/worker_pool.h"
#include "core/work/fleet.h"
#include "core/work/task_queue.h"
#include "support/simulator_process.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
// Firmware miners at even positions, cgminer-only devices at odd ones.
bool isFirmware(int index) {
    return index % 2 == 0;
}

SimulatorProcess::Options fleetOf(int count) {
    QJsonArray miners;
    for (int i = 0; i < count; ++i)
        miners.append(isFirmware(i) ? QJsonObject{{"kind", "firmware"}, {"model", "Antminer S19j Pro"}}
                                    : QJsonObject{{"kind", "cgminer"}, {"model", "Sim ASIC X1"}});
    SimulatorProcess::Options options;
    options.fleet = {{"miners", miners}};
    return options;
}

class PollingAgainstSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        pool = std::make_unique<WorkerPool>(WorkerPool::Options{.clock = &clock});
        TaskQueue::Options options;
        options.probes = MinerProbes::over(MinerClients::over(pool.get()));
        options.environment.clock = &clock;
        queue = std::make_unique<TaskQueue>(options);
        service = std::make_unique<Fleet>(queue.get());
        QObject::connect(service.get(), &Fleet::minersChanged,
                         [this](const MinersMap& miners) { maps.append(miners.keys()); });
        QObject::connect(service.get(), &Fleet::iterationStarted, [this](bool discovery) {
            iterations.append(QStringLiteral("%1:%2").arg(discovery ? "D" : "R").arg(clock.nowMs() - origin));
        });
    }
    void TearDown() override {
        service->shutdown();
        pool.reset();
        service.reset();
        queue.reset();
    }

    bool startSimulator(int miners) {
        sim = std::make_unique<SimulatorProcess>(fleetOf(miners));
        if (!sim->start()) {
            ADD_FAILURE() << sim->errorString().toStdString();
            return false;
        }
        ips = sim->addresses();
        return true;
    }

    bool busy() const { return queue->currentTask() != nullptr; }
    // One step of the drive: real events, and test time following them.
    void step(qint64 limit) {
        if (busy()) {
            // Wait 5 ms of real time for the network, handling what arrives meanwhile.
            QEventLoop wait;
            QTimer::singleShot(5, &wait, &QEventLoop::quit);
            wait.exec();
            clock.advance(std::min<qint64>(5, limit));
        } else {
            QCoreApplication::processEvents();
            clock.advance(std::min<qint64>(100, limit));
        }
    }
    void driveFor(qint64 ms) {
        const qint64 target = clock.nowMs() + ms;
        QElapsedTimer real;
        real.start();
        while (clock.nowMs() < target && real.elapsed() < 60'000)
            step(target - clock.nowMs());
        ASSERT_GE(clock.nowMs(), target) << "the loop did not keep up in real time";
    }
    bool driveUntil(const std::function<bool()>& condition) {
        QElapsedTimer real;
        real.start();
        while (!condition()) {
            if (real.elapsed() > 30'000)
                return false;
            step(5);
        }
        return true;
    }
    // Test time that follows real time step by step, for work that is still on its way, such as
    // the firmware probes a discovery starts 300 ms after the cgminer probe, which run on after
    // the first answer has ended the iteration.
    void settle(qint64 ms) {
        for (qint64 done = 0; done < ms; done += 10) {
            QEventLoop wait;
            QTimer::singleShot(10, &wait, &QEventLoop::quit);
            wait.exec();
            clock.advance(10);
        }
    }
    // Finds the fleet through a range change and starts the loop afterwards.
    void discoverAll(const IpRangeMap& ranges, int expected) {
        service->setIpRanges(ranges);
        ASSERT_TRUE(driveUntil([&] { return !busy() && service->minersByIp().size() == expected; }))
            << service->minersByIp().size();
        maps.clear();
    }
    int statsRequests(const QString& ip) const {
        return int(sim->requests({.ip = ip, .protocol = QStringLiteral("cgminer")}).size());
    }
    int summaryRequests(const QString& ip) const {
        return int(
            sim->requests(
                   {.ip = ip, .protocol = QStringLiteral("http"), .path = QStringLiteral("/api/v1/summary")})
                .size());
    }

    ManualClock clock;
    std::unique_ptr<WorkerPool> pool;
    std::unique_ptr<SimulatorProcess> sim;
    QStringList ips;
    std::unique_ptr<TaskQueue> queue;
    std::unique_ptr<Fleet> service;
    QList<QStringList> maps;
    QStringList iterations;
    qint64 origin = 0;
};

IpRangeMap oneRange(const QString& range) {
    return IpRangeMap{{range, IpRangeInfo::create(true, {})}};
}
} // namespace

TEST_F(PollingAgainstSimulator, DiscoveryThenRefreshesEveryFiveSeconds) {
    ASSERT_TRUE(startSimulator(3));
    discoverAll(oneRange(sim->range()), 3);
    sim->clearRequests();

    origin = clock.nowMs();
    service->startPeriodicalUpdates();
    driveFor(20'500);
    EXPECT_EQ(iterations, QStringList({"D:0", "R:5000", "R:10000", "R:15000", "D:20000"}));
    // Every iteration reached every miner once (a known firmware miner only over its HTTP API), and
    // every one handed the whole fleet on.
    for (int i = 0; i < ips.size(); ++i) {
        EXPECT_EQ(isFirmware(i) ? summaryRequests(ips[i]) : statsRequests(ips[i]), 5) << ips[i].toStdString();
        EXPECT_EQ(service->minersByIp().value(ips[i])->kindName(), isFirmware(i) ? "Antminer" : "Cgminer");
    }
    ASSERT_FALSE(maps.isEmpty());
    EXPECT_EQ(maps.last(), QStringList(ips.begin(), ips.end()));
}

TEST_F(PollingAgainstSimulator, MinerThatStopsAnsweringIsDroppedAfterSixSilentRefreshes) {
    ASSERT_TRUE(startSimulator(2));
    discoverAll(oneRange(sim->range()), 2);
    origin = clock.nowMs();
    service->startPeriodicalUpdates();
    driveFor(1'000);
    const QString quiet = ips.at(1); // a cgminer-only device
    const MinerPtr quietMiner = service->minersByIp().value(quiet);
    ASSERT_TRUE(sim->setFaults(quiet, {"close"})); // takes the request and hangs up without a word

    // Refreshes at 5, 10, 15 s count 1 to 3, the discovery at 20 s does not find it, the refreshes
    // at 25 and 30 s count 4 and 5.
    driveFor(30'000);
    EXPECT_EQ(quietMiner->notRespondingCount(), 5);
    EXPECT_TRUE(service->minersByIp().contains(quiet));
    // The refresh at 35 s counts 6: the miner leaves at the end of that iteration.
    driveFor(5'000);
    EXPECT_EQ(iterations.last(), "R:35000");
    EXPECT_EQ(quietMiner->notRespondingCount(), 6);
    EXPECT_EQ(service->minersByIp().keys(), QStringList({ips.at(0)}));
    EXPECT_EQ(maps.last(), QStringList({ips.at(0)}));
}

TEST_F(PollingAgainstSimulator, EnablingARangeEmptiesTheListAndRefillsIt) {
    ASSERT_TRUE(startSimulator(3));
    IpRangeMap ranges{{ips.at(0) + "-" + ips.at(1).section('.', 3), IpRangeInfo::create(true, {})},
                      {ips.at(2), IpRangeInfo::create(false, "later")}};
    discoverAll(ranges, 2);

    // A description alone starts nothing.
    IpRangeMap described = ranges;
    described.insert(ips.at(2), IpRangeInfo::create(false, "still later"));
    settle(600);
    sim->clearRequests();
    service->setIpRanges(described);
    driveFor(1'000);
    EXPECT_TRUE(maps.isEmpty());
    EXPECT_TRUE(sim->requests().isEmpty());

    ranges.insert(ips.at(2), IpRangeInfo::create(true, "now"));
    service->setIpRanges(ranges);
    ASSERT_EQ(maps.size(), 1);
    EXPECT_TRUE(maps.first().isEmpty()) << "emptied at once";
    ASSERT_TRUE(driveUntil([&] { return !busy(); }));
    EXPECT_EQ(maps.last(), QStringList(ips.begin(), ips.end()));
}

// Each probe of an address sends one cgminer request, whatever answers there.
TEST_F(PollingAgainstSimulator, OverlappingRangesProbeSharedAddressesTwice) {
    ASSERT_TRUE(startSimulator(4));
    const QString prefix = ips.at(0).section('.', 0, 2) + '.';
    IpRangeMap ranges{{ips.at(0) + "-" + ips.at(2).section('.', 3), IpRangeInfo::create(true, {})},
                      {ips.at(1) + "-" + ips.at(3).section('.', 3), IpRangeInfo::create(true, {})}};
    ASSERT_TRUE(ips.at(3).startsWith(prefix)) << "the four miners share one /24";
    sim->clearRequests();
    discoverAll(ranges, 4);
    EXPECT_EQ(statsRequests(ips.at(0)), 1);
    EXPECT_EQ(statsRequests(ips.at(1)), 2);
    EXPECT_EQ(statsRequests(ips.at(2)), 2);
    EXPECT_EQ(statsRequests(ips.at(3)), 1);
}

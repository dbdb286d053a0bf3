// Tasks against the fleet simulator over real loopback sockets: discovery and refresh of
// thousands of addresses keep the set number of exchanges in flight, seen from both ends.

#include "core/miners/firmware_driver.h"
#include "core/net/worker_pool.h"
#include "core/util/fd_limit.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "support/real_clients.h"
#include "support/simulator_process.h"
#include "support/test_support.h"

#include <QJsonArray>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

class TaskNetworkTest : public ::testing::Test {
protected:
    static constexpr int live = 1500;
    static constexpr int addressCount = 4096;
    static constexpr int bound = 64;

    NotificationService notifications;
    TaskEnvironment env{nullptr, &notifications};

    std::unique_ptr<WorkerPool> pool;

    void SetUp() override {
        raiseOpenFileLimit();
        pool = std::make_unique<WorkerPool>();
    }
    void TearDown() override { pool.reset(); }

    static SimulatorProcess::Options slowCgminerFleet() {
        SimulatorProcess::Options options;
        options.fleet = {
            {"miners", QJsonArray{QJsonObject{{"kind", "cgminer"},
                                              {"model", "Sim ASIC X1"},
                                              {"count", live},
                                              {"faults", QJsonArray{"delay=150"}}},
                                  QJsonObject{{"kind", "none"}, {"count", addressCount - live}}}}};
        options.extraArguments = {QStringLiteral("--log-limit"), QStringLiteral("200000")};
        return options;
    }
};

TEST_F(TaskNetworkTest, DiscoveryAndRefreshOfThousandsOfAddressesKeepTheBound) {
    SimulatorProcess sim(slowCgminerFleet());
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    const QStringList addresses = sim.addresses(); // the live miners, first in the block
    ASSERT_EQ(addresses.size(), live);
    const quint32 first = MinerIp(addresses.front()).code();

    TaskQueue::Options options;
    options.environment = env;
    options.probes = MinerProbes::over(realClients(pool.get()));
    // The fleet has no HTTP API; keep the count to one exchange per address.
    *options.probes.probeOf(firmwareDriverName) = nullptr;
    options.probes.perAddress = nullptr;
    options.maxIterationsInFlight = bound;
    TaskQueue queue(options);

    std::shared_ptr<AnyTask> discovery;
    QObject listener;
    QObject::connect(&queue, &TaskQueue::currentTaskChanged, &listener, [&](const QueuedTaskPtr& entry) {
        if (entry && !discovery)
            discovery = entry->task;
    });
    auto found = track(
        queue.discoverMiners(AddressSequence({IpSequence(first, first + addressCount - 1)}), MinersMap{}, 0));
    ASSERT_TRUE(waitFor(found, 120'000));
    ASSERT_FALSE(found.hasError()) << errorText(found.error()).toStdString();
    EXPECT_EQ(found.value().size(), live);
    ASSERT_TRUE(discovery);
    EXPECT_EQ(discovery->completedIterations(), addressCount);
    EXPECT_EQ(discovery->peakIterationsInFlight(), bound);
    const auto probes = sim.requests(RequestQuery{.protocol = QStringLiteral("cgminer")});
    EXPECT_EQ(probes.size(), live);
    EXPECT_LE(maxOverlap(probes), bound);
    EXPECT_GE(maxOverlap(probes), bound / 2); // the bound, not something else, held them back

    sim.clearRequests();
    auto refreshed = track(queue.updateSummary(found.value()));
    ASSERT_TRUE(waitFor(refreshed, 120'000));
    EXPECT_FALSE(refreshed.hasError());
    const auto refreshes = sim.requests(RequestQuery{.protocol = QStringLiteral("cgminer")});
    EXPECT_EQ(refreshes.size(), live);
    EXPECT_LE(maxOverlap(refreshes), bound);
    int answering = 0;
    for (const auto& miner : found.value())
        answering += miner->notRespondingCount() == 0 ? 1 : 0;
    EXPECT_EQ(answering, live);
}

// A firmware miner answers both probes of a discovery: the cgminer one (its type names an
// Antminer, so that probe goes on over HTTP) and the firmware one. It is read once all the same:
// one info, one summary and one status read, whether it was known before or not; a cgminer device
// gets its one stats read. Each comes out as its own kind, with its readings. A slow device keeps
// the scan going past the 300 ms between the two probes of an address, as silent addresses do.
TEST_F(TaskNetworkTest, DiscoveryReadsEachMinerOnce) {
    SimulatorProcess::Options fleet;
    fleet.fleet = {
        {"miners", QJsonArray{QJsonObject{{"kind", "firmware"}, {"count", 2}},
                              QJsonObject{{"kind", "cgminer"}, {"model", "Sim ASIC X1"}, {"count", 1}},
                              QJsonObject{{"kind", "cgminer"},
                                          {"model", "Sim ASIC X1"},
                                          {"faults", QJsonArray{"delay=1500"}},
                                          {"count", 1}}}}};
    SimulatorProcess sim(fleet);
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    const QStringList firmware = sim.addresses(QStringLiteral("firmware"));
    const QStringList cgminer = sim.addresses(QStringLiteral("cgminer"));
    ASSERT_EQ(firmware.size(), 2);
    ASSERT_EQ(cgminer.size(), 2);

    TaskQueue::Options options;
    options.environment = env;
    options.probes = MinerProbes::over(realClients(pool.get()));
    TaskQueue queue(options);
    // The scan alone, without the unlock the queue chains after a first scan (it reads the
    // status anew, to learn whether the credentials took).
    const auto scan = [&](const MinersMap& known) {
        return queue.addTaskToQueue(makeTask<DiscoverTask>(
            env, queue.probes().maker(), AddressSequence::fromAddresses(sim.addresses()), known, 0));
    };
    const auto count = [&sim](const QString& ip, const QString& protocol, const QString& method,
                              const QString& path) {
        return sim.requests(RequestQuery{ip, protocol, method, path}).size();
    };

    MinersMap known;
    for (const char* round : {"nothing known (the first scan)", "every miner known (a later scan)"}) {
        SCOPED_TRACE(round);
        sim.clearRequests();
        auto found = track(scan(known));
        ASSERT_TRUE(waitFor(found, 60'000));
        ASSERT_FALSE(found.hasError()) << errorText(found.error()).toStdString();
        ASSERT_EQ(found.value().size(), 4);
        for (const QString& ip : firmware) {
            SCOPED_TRACE(ip.toStdString());
            // A known firmware miner is not asked over cgminer at all: that probe leaves it to its kind.
            EXPECT_EQ(count(ip, QStringLiteral("cgminer"), QStringLiteral("stats"), {}),
                      known.isEmpty() ? 1 : 0);
            for (const char* path : {"/api/v1/info", "/api/v1/summary", "/api/v1/status"})
                EXPECT_EQ(count(ip, QStringLiteral("http"), QStringLiteral("GET"), QString::fromLatin1(path)),
                          1)
                    << path;
            const MinerPtr miner = found.value().value(ip);
            ASSERT_TRUE(miner);
            EXPECT_EQ(miner->kindName(), QStringLiteral("Antminer"));
            EXPECT_TRUE(miner->readings().hashrate.has_value());
            if (!known.isEmpty()) {
                EXPECT_EQ(miner, known.value(ip)) << "a known miner is refreshed, not made anew";
            }
        }
        for (const QString& ip : cgminer) {
            EXPECT_EQ(count(ip, QStringLiteral("cgminer"), QStringLiteral("stats"), {}), 1);
            EXPECT_EQ(found.value().value(ip)->kindName(), QStringLiteral("Cgminer"));
        }
        known = found.value();
    }
}

} // namespace

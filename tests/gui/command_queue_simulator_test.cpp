// Commands through the real queue against the fleet simulator: a bounded rollout that other work
// cuts into still reaches every miner, a cancelled one reports exactly the miners it did not reach,
// the fleet table keeps changing during a long upload, and composite commands end with result cards.

#include "core/net/worker_pool.h"
#include "core/util/fd_limit.h"
#include "core/work/fleet.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "support/real_clients.h"
#include "support/simulator_process.h"
#include "support/test_support.h"

#include <QJsonArray>
#include <QSet>
#include <QTemporaryFile>
#include <gtest/gtest.h>

namespace {

const QString uploadPath = QStringLiteral("/api/v1/firmware/update");

// `count` firmware miners, the first `slow` of which answer every HTTP request `delayMs` late.
SimulatorProcess::Options firmwareFleet(int count, int slow, int delayMs) {
    QJsonArray miners;
    for (int i = 0; i < count; ++i) {
        QJsonObject entry{{"kind", "firmware"}, {"model", "Antminer S19j Pro"}};
        if (i < slow)
            entry.insert("faults", QJsonArray{QStringLiteral("http_delay=%1").arg(delayMs)});
        miners.append(entry);
    }
    SimulatorProcess::Options options;
    options.fleet = {{"miners", miners}};
    return options;
}

class CommandQueueAgainstSimulator : public ::testing::Test {
protected:
    NotificationService cards;
    std::unique_ptr<WorkerPool> pool;
    std::unique_ptr<TaskQueue> queue;
    std::unique_ptr<Fleet> fleet;
    std::unique_ptr<SimulatorProcess> sim;
    QTemporaryFile archive;

    void SetUp() override {
        raiseOpenFileLimit();
        pool = std::make_unique<WorkerPool>();
        TaskQueue::Options options;
        options.probes = MinerProbes::over(realClients(pool.get()));
        options.environment.notifications = &cards;
        queue = std::make_unique<TaskQueue>(options);
        fleet = std::make_unique<Fleet>(queue.get());
        ASSERT_TRUE(archive.open());
        archive.write(QByteArray(256 * 1024, 'f'));
        archive.flush();
    }
    void TearDown() override {
        fleet->shutdown();
        pool.reset();
        fleet.reset();
        queue.reset();
    }

    // Starts the simulator and lets the fleet find (and unlock) every miner of its range.
    void startFleet(const SimulatorProcess::Options& options, int expected) {
        sim = std::make_unique<SimulatorProcess>(options);
        ASSERT_TRUE(sim->start()) << sim->errorString().toStdString();
        // The factory password may go to the simulated fleet.
        UnlockGrant grant = queue->rememberedGrant();
        grant.ranges = UnlockGrant::rangesOf({sim->range()});
        queue->setRememberedGrant(grant);
        IpRangeMap ranges;
        ranges.insert(sim->range(), IpRangeInfo::create(true, QStringLiteral("rack")));
        fleet->setIpRanges(ranges);
        ASSERT_TRUE(spinUntil([&] { return idle() && unlockedCount() == expected; }, 30'000))
            << unlockedCount();
        sim->clearRequests();
        // The card naming the miners the discovery unlocked is not one of the cards under test.
        while (!cards.notifications().isEmpty())
            cards.removeNotification(cards.notifications().front());
    }
    int unlockedCount() const {
        int count = 0;
        for (const auto& miner : fleet->minersByIp())
            count += miner->readings().unlocked ? 1 : 0;
        return count;
    }
    bool idle() const { return queue->taskQueue().isEmpty(); }
    QStringList uploaded() const { return sim->addressesWithRequest(QStringLiteral("POST"), uploadPath); }
    QStringList historyNames() const {
        QStringList names;
        for (const auto& task : queue->taskHistory())
            names.append(task->name());
        return names;
    }
    QStringList resultCards() const {
        QStringList out;
        for (const auto& card : cards.notifications()) {
            if (!std::dynamic_pointer_cast<TaskProcessingNotification>(card))
                out.append(card->title().value_or(QString()) + u'|' + card->message());
        }
        return out;
    }
};

// Thread amount 1 on six miners; a reboot of two others and a "Clean cache" enter while the first
// upload runs. All six get the archive, then the two are rebooted.
TEST_F(CommandQueueAgainstSimulator, BoundedRolloutCutIntoByARebootAndACleanCacheReachesEveryMiner) {
    startFleet(firmwareFleet(8, 6, 250), 8);
    const QStringList ips = sim->addresses();
    const QStringList six = ips.mid(0, 6);
    const QStringList two = ips.mid(6, 2);

    auto rollout =
        track(queue->command(fleet->getMinersByIps(six),
                             MinerCommand::updateFirmware(FirmwareArchive::open(archive.fileName()), 1)));
    ASSERT_TRUE(spinUntil([&] { return !uploaded().isEmpty(); }, 10'000));
    auto reboot = track(fleet->command(two, MinerCommand::plain(CommandKind::reboot)));
    auto cleanCache = track(fleet->discoverMiners(true));

    ASSERT_TRUE(waitFor(rollout, 90'000));
    ASSERT_TRUE(waitFor(reboot, 30'000));
    ASSERT_TRUE(waitFor(cleanCache, 30'000));
    EXPECT_FALSE(rollout.hasError());
    EXPECT_EQ(uploaded(), six);
    const auto uploads = sim->requests({.method = QStringLiteral("POST"), .path = uploadPath});
    EXPECT_EQ(uploads.size(), 6);
    const auto reboots =
        sim->requests({.method = QStringLiteral("POST"), .path = QStringLiteral("/api/v1/system/reboot")});
    QStringList rebooted;
    for (const auto& request : reboots) {
        rebooted.append(request.ip);
        // The reboot waited for its turn: it went out after the last upload was answered.
        for (const auto& upload : uploads)
            EXPECT_GE(request.receivedAtMs, upload.respondedAtMs.value_or(request.receivedAtMs + 1));
    }
    rebooted.sort();
    EXPECT_EQ(rebooted, two);
    EXPECT_EQ(historyNames(), (QStringList{QStringLiteral("Update firmware"), QStringLiteral("Reboot")}));
    EXPECT_TRUE(queue->taskHistory().front()->errors().empty());
}

// Cancelled while its second upload runs: the card and the history list exactly the miners that
// got no upload, and the counts add up to the six chosen.
TEST_F(CommandQueueAgainstSimulator, CancelledRolloutListsExactlyTheMinersNotReached) {
    startFleet(firmwareFleet(6, 6, 400), 6);
    const QStringList six = sim->addresses();
    auto rollout =
        track(queue->command(fleet->getMinersByIps(six),
                             MinerCommand::updateFirmware(FirmwareArchive::open(archive.fileName()), 1)));
    ASSERT_TRUE(spinUntil([&] { return uploaded().size() >= 2; }, 20'000));
    ASSERT_TRUE(queue->runningCommand());
    ASSERT_TRUE(queue->cancel(queue->runningCommand()->task));
    ASSERT_TRUE(waitFor(rollout, 30'000));
    EXPECT_FALSE(rollout.hasError());

    const QStringList reached = uploaded();
    ASSERT_GE(reached.size(), 2);
    ASSERT_LT(reached.size(), 6);
    QStringList expected;
    for (const QString& ip : six) {
        if (!reached.contains(ip))
            expected.append(ip + QStringLiteral(": Not sent: cancelled"));
    }
    ASSERT_EQ(queue->taskHistory().size(), 1);
    const auto& task = *queue->taskHistory().front();
    QStringList listed;
    for (const auto& [iteration, error] : task.errors())
        listed.append(task.getIpByIteration(iteration).value_or(QString()) + QStringLiteral(": ") +
                      errorText(error));
    listed.sort();
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(task.resultCount(), reached.size());
    const qint64 missed = 6 - reached.size();
    EXPECT_EQ(
        resultCards(),
        QStringList{QStringLiteral("Task completed with errors|Update firmware task where completed with "
                                   "errors\nSuccess: %1\nErrors: %2\nError rate: %3%")
                        .arg(reached.size())
                        .arg(missed)
                        .arg(missed * 100 / 6)});
    // Nothing more goes out after the cancel has taken effect.
    QTest::qWait(1'000);
    EXPECT_EQ(uploaded(), reached);
}

// While three slow uploads run one after the other, the refreshes go on: the table's readings
// change, and the miner being flashed says so in its row.
TEST_F(CommandQueueAgainstSimulator, TableReadingsKeepChangingDuringALongUpload) {
    startFleet(firmwareFleet(4, 3, 1'500), 4);
    const QStringList ips = sim->addresses();
    FleetTableState table;
    QObject::connect(fleet.get(), &Fleet::minersChanged, &table, &FleetTableState::setMinersList);
    // The loop's first iteration is a discovery; the refreshes follow every 300 ms (or as soon as
    // the slow miners have answered).
    int iterations = 0;
    QObject::connect(fleet.get(), &Fleet::iterationStarted, &table, [&](bool) { ++iterations; });
    fleet->startPeriodicalUpdates(1'000, 300);
    ASSERT_TRUE(spinUntil([&] { return iterations >= 2; }, 30'000));

    auto rollout =
        track(queue->command(fleet->getMinersByIps(ips.mid(0, 3)),
                             MinerCommand::updateFirmware(FirmwareArchive::open(archive.fileName()), 1)));
    QSet<qint64> uptimes;
    int publications = 0;
    bool sawBusyRow = false;
    QObject::connect(&table, &FleetTableState::stateChanged, &table, [&](const SortedFleet& state) {
        if (rollout.isCompleted())
            return;
        ++publications;
        for (const auto& row : state.miners) {
            if (row->ip() == ips[3] && row->readings().uptime)
                uptimes.insert(row->readings().uptime->count() / 1'000'000);
            if (ips.mid(0, 3).contains(row->ip()))
                sawBusyRow = sawBusyRow || row->readings().busy == QStringLiteral("updating firmware…");
        }
    });
    ASSERT_TRUE(waitFor(rollout, 60'000));
    EXPECT_FALSE(rollout.hasError());
    EXPECT_GE(publications, 2);
    EXPECT_GE(uptimes.size(), 2u) << "the readings of the fleet went on changing";
    EXPECT_TRUE(sawBusyRow);
}

// Change password, add and remove API key and clone settings end with one result card each.
TEST_F(CommandQueueAgainstSimulator, CompositeCommandsEndWithResultCards) {
    startFleet(firmwareFleet(2, 0, 0), 2);
    const MinersMap miners = fleet->minersByIp();
    auto changed = track(queue->command(
        miners, MinerCommand::changePassword(QStringLiteral("tulip"), QStringLiteral("orchid"))));
    ASSERT_TRUE(waitFor(changed, 30'000));
    auto added = track(
        queue->command(miners, MinerCommand::addApiKey(QStringLiteral("k0123456789abcdef0123456789abcdef"),
                                                       QStringLiteral("farm"))));
    ASSERT_TRUE(waitFor(added, 30'000));
    auto removed = track(queue->command(
        miners, MinerCommand::removeApiKey(QStringLiteral("k0123456789abcdef0123456789abcdef"))));
    ASSERT_TRUE(waitFor(removed, 30'000));
    const QStringList listed = resultCards();
    EXPECT_TRUE(listed.contains(
        QStringLiteral("Task successfully completed|Change password, Unlock task where completed")))
        << listed.join(u';').toStdString();
    EXPECT_TRUE(listed.contains(
        QStringLiteral("Task successfully completed|Add api key, Unlock task where completed")))
        << listed.join(u';').toStdString();
    bool removeCard = false;
    for (const QString& card : listed)
        removeCard =
            removeCard || card.contains(QStringLiteral("|Remove api key, Unlock task where completed"));
    EXPECT_TRUE(removeCard) << listed.join(u';').toStdString();
    EXPECT_EQ(listed.size(), 3);
}

} // namespace

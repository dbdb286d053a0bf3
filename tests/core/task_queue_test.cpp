// The task queue: its two lanes, order, superseding of background work, aborts, history, the
// operations' tasks and the credentials for automatic unlocking; and the signals it announces the
// running entry and the history with.

#include "core/util/fd_limit.h"
#include "core/work/app_settings.h"
#include "core/work/tasks/update_statistics_task.h"
#include "support/queue_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A stored exception_ptr can only be examined by throwing it again, so this rethrows and sorts by
// type. An outcome without an error gives false, and so does any other exception, so a task that
// failed for another reason makes the calling EXPECT_TRUE fail instead of passing as an abort.
template <typename T> bool failedWithAbort(const TaskOutcome<T>& pending) {
    if (!pending.hasError())
        return false;
    try {
        std::rethrow_exception(pending.error());
    } catch (const TaskAbortException&) {
        return true;
    } catch (...) {
        return false;
    }
}

using TaskQueueTest = QueueFixture;

TEST_F(TaskQueueTest, RefreshRunsBesideARunningCommand) {
    auto miner = fake(QStringLiteral("127.0.1.1"));
    miner->held = true;
    auto command = track(service->command(minersMap(miner), MinerCommand::plain(CommandKind::reboot)));
    EXPECT_EQ(currentName(), QStringLiteral("Reboot"));

    auto refresh = track(service->updateSummary(minersMap(miner)));
    EXPECT_EQ(miner->refreshes, 1); // sent at once, beside the command
    EXPECT_EQ(currentName(), UpdateStatisticsTask::taskName);
    EXPECT_EQ(service->runningCommand()->task->name(), QStringLiteral("Reboot"));
    EXPECT_EQ(service->taskQueue().size(), 2);

    miner->held = false;
    miner->release();
    EXPECT_TRUE(command.isCompleted());
    EXPECT_FALSE(command.hasError());
    EXPECT_TRUE(refresh.isCompleted());
    EXPECT_FALSE(refresh.hasError());
    EXPECT_EQ(currentName(), QString());
    EXPECT_TRUE(service->taskQueue().isEmpty());
}

TEST_F(TaskQueueTest, CommandRunsAtOnceBesideARunningRefreshWhichGoesOn) {
    auto miner = fake(QStringLiteral("127.0.1.1"));
    miner->held = true;
    auto refresh = track(service->updateSummary(minersMap(miner)));
    EXPECT_EQ(currentName(), UpdateStatisticsTask::taskName);

    miner->held = false;
    auto command = track(service->command(minersMap(miner), MinerCommand::plain(CommandKind::reboot)));
    EXPECT_TRUE(command.isCompleted());
    EXPECT_FALSE(refresh.isCompleted());
    EXPECT_EQ(miner->calls, (QStringList{QStringLiteral("updateStatisticsInfo"), QStringLiteral("reboot")}));

    miner->release();
    EXPECT_TRUE(refresh.isCompleted());
    EXPECT_FALSE(refresh.hasError());
    EXPECT_EQ(currentName(), QString());
}

TEST_F(TaskQueueTest, SecondCommandWaitsForTheFirstAndBothEnterTheHistoryInTurn) {
    auto first = fake(QStringLiteral("127.0.1.1"));
    auto second = fake(QStringLiteral("127.0.1.2"));
    first->held = true;
    second->held = true;
    QList<TaskHistory> published;
    QObject listener;
    QObject::connect(service.get(), &TaskQueue::historyChanged, &listener,
                     [&](const TaskHistory& history) { published.append(history); });

    auto stop = track(service->command(minersMap(first), MinerCommand::plain(CommandKind::stop)));
    auto start = track(service->command(minersMap(second), MinerCommand::plain(CommandKind::start)));
    EXPECT_FALSE(stop.isCompleted());
    EXPECT_EQ(currentName(), QStringLiteral("Stop"));
    EXPECT_TRUE(second->calls.isEmpty());
    EXPECT_EQ(service->commandEntries().size(), 2);

    first->release();
    EXPECT_TRUE(stop.isCompleted());
    EXPECT_FALSE(stop.hasError());
    EXPECT_EQ(currentName(), QStringLiteral("Start"));
    EXPECT_EQ(historyNames(), QStringList{QStringLiteral("Stop")});

    second->release();
    EXPECT_TRUE(start.isCompleted());
    EXPECT_EQ(historyNames(), (QStringList{QStringLiteral("Stop"), QStringLiteral("Start")}));
    ASSERT_EQ(published.size(), 2); // one list per finished task
    EXPECT_EQ(published.front().size(), 1);
    EXPECT_EQ(published.back(), service->taskHistory());
}

// Scans, refreshes and commands each run in a lane of their own: a refresh runs at once beside a
// running scan, and within a lane an entry supersedes the waiting entries of lower or equal
// priority (they fail with an abort and never run) and aborts the running one it outranks or equals.
TEST_F(TaskQueueTest, RefreshesRunBesideAScanAndEachLaneSupersedesOnlyItsOwnEntries) {
    fleet.probeDelayMs = 1000;
    auto miner = fake(QStringLiteral("127.0.1.1"));
    auto rescan = track(service->discoverMiners(AddressSequence::fromAddresses({QStringLiteral("127.0.1.9")}),
                                                minersMap(miner), 10));
    auto refresh = track(service->updateSummary(minersMap(miner)));
    EXPECT_TRUE(refresh.isCompleted()) << "not held up by the running scan";
    EXPECT_FALSE(refresh.hasError());
    EXPECT_EQ(miner->refreshes, 1);
    EXPECT_FALSE(rescan.isCompleted());
    EXPECT_EQ(service->runningDiscovery()->task->name(), DiscoverTask::taskName);

    // Refreshes supersede refreshes: a waiting one is replaced by the next.
    auto held = fake(QStringLiteral("127.0.1.3"));
    held->held = true;
    auto runningRefresh = track(service->updateSummary(minersMap(held)));
    auto waitingRefresh = track(service->updateSummary(minersMap(held)));
    auto lastRefresh = track(service->updateSummary(minersMap(held)));
    EXPECT_TRUE(failedWithAbort(waitingRefresh));
    EXPECT_EQ(failureText(waitingRefresh), QStringLiteral("Task Update statistics where aborted by system"));
    EXPECT_FALSE(rescan.isCompleted()) << "a refresh supersedes no scan";

    // The quiet unlock of newly found miners belongs to the scan's lane: it waits behind the
    // higher-priority rescan.
    auto other = fake(QStringLiteral("127.0.1.2"));
    auto unlockTask = makeTask<UnlockTask>(env, minersMap(other), QStringLiteral("pw"), std::nullopt, true);
    auto waitingUnlock = track(service->addTaskToQueue(unlockTask));
    EXPECT_FALSE(waitingUnlock.isCompleted());

    // A command supersedes no background work: it runs in its own lane.
    auto command = track(service->command(minersMap(other), MinerCommand::plain(CommandKind::start)));
    EXPECT_TRUE(command.isCompleted());
    EXPECT_FALSE(waitingUnlock.isCompleted());
    EXPECT_FALSE(rescan.isCompleted());

    // A rescan with a cleared cache removes what waits in its lane and aborts the running scan.
    auto again = track(service->discoverMiners(AddressSequence::fromAddresses({QStringLiteral("127.0.1.9")}),
                                               minersMap(miner), 10));
    EXPECT_TRUE(failedWithAbort(waitingUnlock));
    EXPECT_TRUE(failedWithAbort(rescan));
    EXPECT_TRUE(unlockTask->isAborted());
    EXPECT_TRUE(unlockTask->isDisposed());
    EXPECT_FALSE(unlockTask->startTime().has_value());
    EXPECT_EQ(other->calls, QStringList{QStringLiteral("start")});
    clock.advance(1300);
    EXPECT_TRUE(again.isCompleted());

    held->held = false;
    held->release();
    EXPECT_TRUE(lastRefresh.isCompleted());
    EXPECT_FALSE(lastRefresh.hasError());
    EXPECT_TRUE(runningRefresh.isCompleted());
}

TEST_F(TaskQueueTest, ShutdownFailsTheWaitingEntriesAtOnce) {
    auto miner = fake(QStringLiteral("127.0.1.1"));
    miner->held = true;
    auto running = track(service->command(minersMap(miner), MinerCommand::plain(CommandKind::reboot)));
    auto waiting = track(service->command(minersMap(miner), MinerCommand::plain(CommandKind::stop)));
    EXPECT_FALSE(waiting.isCompleted());

    service->shutdown();
    EXPECT_TRUE(failedWithAbort(waiting));
    EXPECT_TRUE(failedWithAbort(running));

    // What is entered afterwards still runs, but no longer reaches the listeners.
    int announced = 0;
    QObject listener;
    QObject::connect(service.get(), &TaskQueue::currentTaskChanged, &listener, [&] { ++announced; });
    miner->held = false;
    auto late = track(service->command(minersMap(miner), MinerCommand::plain(CommandKind::start)));
    miner->release();
    EXPECT_TRUE(late.isCompleted());
    EXPECT_EQ(announced, 0);
}

TEST_F(TaskQueueTest, EntriesOrderByPriorityThenCreation) {
    auto older = makeTask<UpdateStatisticsTask>(env, MinersMap{});
    auto newer = makeTask<UpdateStatisticsTask>(env, MinersMap{});
    clock.advance(1);
    auto newest = makeTask<UpdateStatisticsTask>(env, MinersMap{});
    auto command = makeTask<CommandTask>(env, MinersMap{}, MinerCommand::plain(CommandKind::reboot));
    const QueuedTask a{older, {}, {}};
    const QueuedTask b{newer, {}, {}};
    const QueuedTask c{command, {}, {}};
    const QueuedTask d{newest, {}, {}};
    EXPECT_LT(a.compareTo(b), 0); // same millisecond: made first
    EXPECT_GT(b.compareTo(a), 0);
    EXPECT_LT(b.compareTo(d), 0); // earlier creation time
    EXPECT_LT(c.compareTo(a), 0); // higher priority, though newer
    EXPECT_EQ(a.compareTo(a), 0);
}

TEST_F(TaskQueueTest, RemovingATaskFromTheHistoryPublishesTheListAgain) {
    auto miner = fake(QStringLiteral("127.0.1.1"));
    service->command(minersMap(miner), MinerCommand::plain(CommandKind::reboot));
    service->command(minersMap(miner), MinerCommand::plain(CommandKind::start));
    ASSERT_EQ(service->taskHistory().size(), 2);
    int publications = 0;
    QObject listener;
    QObject::connect(service.get(), &TaskQueue::historyChanged, &listener,
                     [&](const TaskHistory&) { ++publications; });

    service->removeTaskFromHistory(service->taskHistory().front());
    EXPECT_EQ(publications, 1);
    EXPECT_EQ(historyNames(), QStringList{QStringLiteral("Start")});
}

TEST_F(TaskQueueTest, CurrentTaskChangedFollowsTheLoop) {
    QStringList seen;
    const auto note = [&](const QueuedTaskPtr& entry) {
        seen.append(entry ? entry->task->name() : QStringLiteral("-"));
    };
    note(service->currentTask());
    QObject listener;
    QObject::connect(service.get(), &TaskQueue::currentTaskChanged, &listener, note);
    auto miner = fake(QStringLiteral("127.0.1.1"));
    miner->delayMs = 10;
    miner->clock = &clock;
    service->command(minersMap(miner), MinerCommand::plain(CommandKind::reboot));
    service->updateSummary(minersMap(miner));
    clock.advance(10);
    clock.advance(10);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("-"), QStringLiteral("Reboot"),
                                 UpdateStatisticsTask::taskName, QStringLiteral("-")}));
}

TEST_F(TaskQueueTest, OperationsEnterTheirTasks) {
    struct Case {
        QString name;
        std::function<QCoro::Task<void>(MinersMap)> operation;
        QStringList calls;
        QStringList history;
    };
    const QList<std::optional<BaseMinerPool>> pools{
        BaseMinerPool{QStringLiteral("stratum+tcp://pool:3333"), QStringLiteral("w"), QStringLiteral("x")},
        std::nullopt, std::nullopt};
    const std::vector<Case> cases = {
        {QStringLiteral("Reboot"),
         [&](MinersMap m) { return service->command(m, MinerCommand::plain(CommandKind::reboot)); },
         {QStringLiteral("reboot")},
         {QStringLiteral("Reboot")}},
        {QStringLiteral("Start"),
         [&](MinersMap m) { return service->command(m, MinerCommand::plain(CommandKind::start)); },
         {QStringLiteral("start")},
         {QStringLiteral("Start")}},
        {QStringLiteral("Stop"),
         [&](MinersMap m) { return service->command(m, MinerCommand::plain(CommandKind::stop)); },
         {QStringLiteral("stop")},
         {QStringLiteral("Stop")}},
        {QStringLiteral("Change pools"),
         [&](MinersMap m) { return service->command(m, MinerCommand::changePools(pools)); },
         {QStringLiteral("changePools")},
         {QStringLiteral("Change pools")}},
        {QStringLiteral("Remove api key, Unlock"),
         [&](MinersMap m) { return service->command(m, MinerCommand::removeApiKey(QStringLiteral("k1"))); },
         {QStringLiteral("deleteApiKey"), QStringLiteral("unlock")},
         {QStringLiteral("Remove api key"), QStringLiteral("Unlock")}},
        {QStringLiteral("Add api key, Unlock"),
         [&](MinersMap m) {
             return service->command(m,
                                     MinerCommand::addApiKey(QStringLiteral("k2"), QStringLiteral("farm")));
         },
         {QStringLiteral("addApiKey"), QStringLiteral("unlock")},
         {QStringLiteral("Add api key"), QStringLiteral("Unlock")}},
        {QStringLiteral("Change password, Unlock"),
         [&](MinersMap m) {
             return service->command(
                 m, MinerCommand::changePassword(QStringLiteral("old"), QStringLiteral("new")));
         },
         {QStringLiteral("changePassword"), QStringLiteral("unlock")},
         {QStringLiteral("Change password"), QStringLiteral("Unlock")}},
        {QStringLiteral("Remove firmware"),
         [&](MinersMap m) { return service->command(m, MinerCommand::plain(CommandKind::removeFirmware)); },
         {QStringLiteral("removeFirmware")},
         {QStringLiteral("Remove firmware")}},
        {QStringLiteral("Update firmware"),
         [&](MinersMap m) { return service->command(m, MinerCommand::updateFirmware(nullptr)); },
         {QStringLiteral("updateFirmware")},
         {QStringLiteral("Update firmware")}},
        {QStringLiteral("Clone settings, Restart"),
         [&](MinersMap m) {
             return service->cloneSettingsOf<FakeSettings, FakeFirmwareMiner>(
                 m, FakeSettings{QStringLiteral("s")});
         },
         {QStringLiteral("updateSettings"), QStringLiteral("restart")},
         {QStringLiteral("Clone settings"), QStringLiteral("Restart")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        SetUp(); // a fresh queue; the operations reach it through `service`
        auto miner = std::make_shared<FakeFirmwareMiner>(QStringLiteral("127.0.2.1"));
        miner->held = true;
        auto before = service->taskHistory().size();
        auto pending = track(c.operation(minersMap(miner)));
        EXPECT_EQ(currentName(), c.name);
        miner->held = false;
        miner->release();
        miner->release(); // the second task of a composite
        ASSERT_TRUE(pending.isCompleted());
        EXPECT_FALSE(pending.hasError()) << failureText(pending).toStdString();
        EXPECT_EQ(miner->calls, c.calls);
        QStringList added;
        for (auto i = before; i < service->taskHistory().size(); ++i)
            added.append(service->taskHistory()[i]->name());
        EXPECT_EQ(added, c.history);
    }
}

TEST_F(TaskQueueTest, CredentialChangesUnlockWithTheNewCredentials) {
    auto miner = fake(QStringLiteral("127.0.2.1"));
    service->command(minersMap(miner),
                     MinerCommand::addApiKey(QStringLiteral("new-key"), QStringLiteral("desc")));
    EXPECT_EQ(miner->lastApiKey, QStringLiteral("new-key"));
    EXPECT_EQ(miner->lastPassword, std::nullopt);

    service->command(minersMap(miner),
                     MinerCommand::changePassword(QStringLiteral("old"), QStringLiteral("secret2")));
    EXPECT_EQ(miner->lastPassword, QStringLiteral("secret2"));
    EXPECT_EQ(miner->lastApiKey, std::nullopt);

    // Removing a key unlocks with the remembered credentials (the factory password here).
    service->command(minersMap(miner), MinerCommand::removeApiKey(QStringLiteral("new-key")));
    EXPECT_EQ(miner->lastPassword, QStringLiteral("tulip"));
    EXPECT_EQ(miner->lastApiKey, std::nullopt);
}

TEST_F(TaskQueueTest, UnlockRemembersCredentialsAndCanSkipUnlockedMiners) {
    auto a = fake(QStringLiteral("127.0.3.1"));
    auto b = fake(QStringLiteral("127.0.3.2"));
    auto c = fake(QStringLiteral("127.0.3.3"));
    // Two of the three miners report themselves unlocked, so with skipping switched on just the
    // second is left to unlock.
    a->reported.unlocked = true;
    c->reported.unlocked = true;
    std::shared_ptr<AnyTask> entered;
    QObject listener;
    QObject::connect(service.get(), &TaskQueue::currentTaskChanged, &listener,
                     [&](const QueuedTaskPtr& entry) {
                         // The queue also announces a null entry when it becomes idle. Without
                         // this check that last signal would wipe out the task the test wants to
                         // inspect.
                         if (entry)
                             entered = entry->task;
                     });
    auto pending =
        track(service->unlock(minersMap(a, b, c), QStringLiteral(""), QStringLiteral("pw2"), false, true));
    ASSERT_TRUE(pending.isCompleted());
    ASSERT_TRUE(entered);
    // One iteration for three miners: those already unlocked are dropped before the work is
    // counted, which also covers the third miner, whose calls are not checked.
    EXPECT_EQ(entered->iterations(), 1);
    EXPECT_EQ(b->lastPassword, QStringLiteral("pw2"));
    EXPECT_TRUE(a->calls.isEmpty());
    // Unlike a password change, an explicit unlock does alter what the queue remembers, and later
    // automatic unlocks draw on it.
    EXPECT_EQ(service->password(), QStringLiteral("pw2"));
    EXPECT_EQ(service->apiKey(), std::nullopt); // an empty text counts as none
    EXPECT_EQ(historyNames(), QStringList{QStringLiteral("Unlock")});
}

TEST_F(TaskQueueTest, DiscoveryWithNothingKnownUnlocksEveryFoundMinerInTheSameTask) {
    fleet.kindByIp.insert(QStringLiteral("127.0.4.1"), QStringLiteral("Antminer"));
    fleet.kindByIp.insert(QStringLiteral("127.0.4.2"), QStringLiteral("Cgminer"));
    std::shared_ptr<AnyTask> entered;
    QObject listener;
    QObject::connect(service.get(), &TaskQueue::currentTaskChanged, &listener,
                     [&](const QueuedTaskPtr& entry) {
                         if (entry)
                             entered = entry->task;
                     });
    auto pending = track(
        service->discoverMiners(AddressSequence({IpSequence(MinerIp(QStringLiteral("127.0.4.1")).code(),
                                                            MinerIp(QStringLiteral("127.0.4.3")).code())}),
                                MinersMap{}, 0));
    clock.advance(300);
    ASSERT_TRUE(pending.isCompleted());
    ASSERT_FALSE(pending.hasError()) << failureText(pending).toStdString();
    const MinersMap found = pending.value();
    EXPECT_EQ(found.keys(), (QStringList{QStringLiteral("127.0.4.1"), QStringLiteral("127.0.4.2")}));
    EXPECT_EQ(entered->name(), QStringLiteral("Discover Miners, Unlock"));
    EXPECT_EQ(std::static_pointer_cast<FakeMiner>(found.value(QStringLiteral("127.0.4.1")))->lastPassword,
              QStringLiteral("tulip"));
    // Discovery and its quiet unlock stay out of the history; one card names the miners sent the
    // password (not the cgminer device, which takes none).
    EXPECT_TRUE(service->taskHistory().isEmpty());
    ASSERT_EQ(notifications.notifications().size(), 1);
    EXPECT_TRUE(notifications.notifications().front()->message().endsWith(
        QStringLiteral("1 newly found miners: 127.0.4.1")))
        << notifications.notifications().front()->message().toStdString();
}

TEST_F(TaskQueueTest, DiscoveryWithKnownMinersUnlocksOnlyTheNewOnes) {
    auto known = fake(QStringLiteral("127.0.5.1"));
    // The known miner's address answers the probe just like the new one. Only its presence in the
    // map passed in keeps it from being treated as newly found and unlocked.
    fleet.kindByIp.insert(QStringLiteral("127.0.5.1"), QStringLiteral("Antminer"));
    fleet.kindByIp.insert(QStringLiteral("127.0.5.2"), QStringLiteral("Antminer"));
    auto pending = track(service->discoverMiners(
        AddressSequence::fromAddresses({QStringLiteral("127.0.5.1"), QStringLiteral("127.0.5.2")}),
        minersMap(known), 0));
    clock.advance(300);
    ASSERT_TRUE(pending.isCompleted());
    const MinersMap found = pending.value();
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found.value(QStringLiteral("127.0.5.1")), known); // refreshed in place, not replaced
    EXPECT_EQ(known->refreshes, 1);
    EXPECT_FALSE(known->calls.contains(QStringLiteral("unlock")));
    auto fresh = std::static_pointer_cast<FakeMiner>(found.value(QStringLiteral("127.0.5.2")));
    EXPECT_EQ(fresh->calls, QStringList{QStringLiteral("unlock")});
    EXPECT_EQ(fresh->lastPassword, QStringLiteral("tulip"));
}

TEST_F(TaskQueueTest, FirmwareThreadAmountBoundsTheUploadsInFlight) {
    auto gauge = std::make_shared<InFlightGauge>();
    MinersMap miners;
    for (int i = 0; i < 12; ++i) {
        auto miner = fake(QStringLiteral("127.0.6.%1").arg(i + 1));
        miner->gauge = gauge;
        miner->delayMs = 5;
        miner->clock = &clock;
        miner->firmwareProgress = {0.5, 1.0};
        miners.insert(miner->ip(), miner);
    }
    auto pending = track(service->command(miners, MinerCommand::updateFirmware(nullptr, 3)));
    EXPECT_EQ(gauge->current, 3);
    for (int i = 0; i < 100 && !pending.isCompleted(); ++i)
        clock.advance(5);
    ASSERT_TRUE(pending.isCompleted());
    EXPECT_EQ(gauge->peak, 3);
    EXPECT_EQ(gauge->started, 12);

    // 0: only the general bound (16 here).
    auto all = std::make_shared<InFlightGauge>();
    for (auto& miner : miners)
        std::static_pointer_cast<FakeMiner>(miner)->gauge = all;
    auto unbounded = track(service->command(miners, MinerCommand::updateFirmware(nullptr, 0)));
    EXPECT_EQ(all->current, 12);
    clock.advance(20);
    EXPECT_TRUE(unbounded.isCompleted());
}

// Where no credential store exists the password stays in the settings file, which only its owner
// may read; the factory value is never written out.
TEST(AppSettingsTest, KeepsTheBoundAndAPasswordInAFileOnlyItsOwnerReads) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    {
        AppSettings settings(path);
        EXPECT_EQ(settings.unlockPasswordInFile(), std::nullopt);
        EXPECT_EQ(settings.maxIterationsInFlight(), 1024);
        settings.setUnlockPasswordInFile(QStringLiteral("orchid"));
        settings.setMaxIterationsInFlight(256);
    }
    {
        AppSettings settings(path);
        EXPECT_EQ(settings.unlockPasswordInFile(), QStringLiteral("orchid"));
        EXPECT_EQ(settings.maxIterationsInFlight(), 256);
#ifndef Q_OS_WIN
        // Windows has no group and other bits (Qt reports them from the read-only attribute); the
        // file lives in the user's own profile folder, which only that user may read.
        EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                  QFileDevice::Permissions());
#endif
        settings.setUnlockPasswordInFile(QStringLiteral("tulip"));
        EXPECT_EQ(settings.unlockPasswordInFile(), std::nullopt);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("tulip"));
}

TEST(AppSettingsTest, QueueTakesItsUnlockPasswordAndBoundFromTheSettings) {
    QTemporaryDir dir;
    AppSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    const OpenFileLimit roomy{65'536, 65'536};
    EXPECT_EQ(TaskQueue::optionsFrom(settings, roomy).password, QStringLiteral("tulip"));
    settings.setUnlockPasswordInFile(QStringLiteral("orchid"));
    settings.setMaxIterationsInFlight(300);
    const auto options = TaskQueue::optionsFrom(settings, roomy);
    EXPECT_EQ(options.password, QStringLiteral("orchid"));
    EXPECT_EQ(options.maxIterationsInFlight, 300);
    TaskQueue queue(options);
    EXPECT_EQ(queue.password(), QStringLiteral("orchid"));
    // The password read from the credential store after start replaces it.
    queue.adoptDefaultPassword(QStringLiteral("lily"));
    EXPECT_EQ(queue.password(), QStringLiteral("lily"));
}

// The bound follows the open-file limit: what is left after the program's own share, split
// between the three lanes at two sockets per iteration, never above 10,000 nor below 16. The
// operator's setting wins only when it is lower.
TEST(AppSettingsTest, BoundOnIterationsInFlightFollowsTheOpenFileLimit) {
    struct Case {
        const char* what;
        std::optional<OpenFileLimit> limit;
        int stored; // 0: nothing stored
        int expected;
    };
    // The expected values fit a share of 512 for the program itself. For 1,024 that leaves 512,
    // and 512 / (3 * 2) gives 85, rounded down. For 20,000 it is 19,488 / 6 = 3,248. A million
    // would give 174,677 and is cut to 10,000, while 256 is less than the share and ends at the
    // floor of 16. A limit of -1 means unlimited.
    const Case cases[] = {
        {"the usual soft limit", OpenFileLimit{1'024, 1'024}, 0, 85},
        {"raised to 20,000", OpenFileLimit{20'000, 20'000}, 0, 3'248},
        {"raised to a million", OpenFileLimit{1'048'576, 1'048'576}, 0, 10'000},
        {"unlimited", OpenFileLimit{-1, -1}, 0, 10'000},
        {"below what the program needs itself", OpenFileLimit{256, 256}, 0, 16},
        {"no limit to read", std::nullopt, 0, AppSettings::factoryMaxIterationsInFlight},
        {"operator's lower setting wins", OpenFileLimit{20'000, 20'000}, 300, 300},
        {"operator's higher setting is held to the limit", OpenFileLimit{20'000, 20'000}, 8'000, 3'248},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        AppSettings settings(dir.filePath(QStringLiteral("settings.ini")));
        // A case with 0 must leave the setting unwritten. The factory value of 1,024 does not
        // lower the bound, as the unlimited case with its 10,000 shows; it counts only when no
        // limit can be read.
        if (c.stored > 0)
            settings.setMaxIterationsInFlight(c.stored);
        EXPECT_EQ(TaskQueue::optionsFrom(settings, c.limit).maxIterationsInFlight, c.expected) << c.what;
    }
}

TEST(OpenFileLimitTest, SoftLimitIsRaisedToTheHardLimit) {
    // This changes the limit of the whole test process. The tests of the bound are not affected,
    // because they pass in their limits explicitly.
    const auto after = raiseOpenFileLimit();
#if defined(Q_OS_UNIX)
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->soft, after->hard);
#else
    // Where there is no Unix file limit to raise, the function reports nothing, which is the same
    // empty value that optionsFrom() accepts as "no limit to read".
    EXPECT_FALSE(after.has_value());
#endif
}

} // namespace

// The task model: iterations, results and errors in order of completion, progress, times, abort,
// the bound on iterations in flight, the notifiable progress, result cards and the composite task.

#include "core/work/notification_service.h"
#include "core/work/tasks/miner_command_tasks.h"
#include "core/work/tasks/multi_task.h"
#include "core/work/tasks/unlock_task.h"
#include "core/work/tasks/update_statistics_task.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

// Iteration i waits delays[i] ms on the clock, then yields i * 10 or fails for the indexes in
// `failing`. Its result is the list of iteration results it was given.
class ScriptedTask : public BaseTask<QList<int>, int, int> {
public:
    // The iteration count is the number of delays. The base is initialized before the members, so
    // delays.size() is read before the list is moved into delays_.
    ScriptedTask(QList<qint64> delays, QList<int> failing, QString name = QStringLiteral("Scripted"))
        : BaseTask(delays.size(), 0, std::move(name)), delays_(std::move(delays)),
          failing_(std::move(failing)) {}

    // Counts the iterations between enter() and leave() from inside iterate(), independently of
    // the task's own counters, so that a test can compare the two.
    std::shared_ptr<InFlightGauge> gauge = std::make_shared<InFlightGauge>();

    // The parameter equals the index, so `failing` can be matched against the parameter in
    // iterate().
    int getIterationParam(qint64 i) override { return static_cast<int>(i); }
    QCoro::Task<int> iterate(qint64 i, int param) override {
        gauge->enter();
        // Suspends until the environment's clock has moved on by the delay. With a ManualClock the
        // test decides when each iteration ends, and a delay of 0 ends it within the starting
        // call.
        co_await clockDelay(environment().clock, delays_.at(i));
        gauge->leave();
        // Checked after leave(), so a failing iteration also gives up its place in the gauge and
        // `current` does not drift.
        if (failing_.contains(param))
            throw AppException(QStringLiteral("failed ") + QString::number(param));
        co_return param * 10;
    }
    // Keeps the order it is given, which is how the tests can see the order of completion. Failed
    // iterations have no entry, so the list may be shorter than the iteration count.
    QList<int> createResultFromIterations(std::vector<int> results) override {
        return QList<int>(results.begin(), results.end());
    }

private:
    QList<qint64> delays_;
    QList<int> failing_;
};

QString errorMessage(const std::exception_ptr& error) {
    return errorText(error);
}

class TaskModelTest : public ::testing::Test {
protected:
    // Declared before the service and the environment because both take its address. Members are
    // destroyed in reverse order, so the clock outlives them.
    ManualClock clock;
    NotificationService notifications{&clock};
    TaskEnvironment env{&clock, &notifications};

    QList<NotificationKind> cardKinds() const {
        QList<NotificationKind> kinds;
        for (const auto& card : notifications.notifications())
            kinds.append(card->kind());
        return kinds;
    }

    MinersMap fakes(int count, std::vector<std::shared_ptr<FakeMiner>>* out = nullptr) {
        MinersMap map;
        for (int i = 0; i < count; ++i) {
            auto miner = std::make_shared<FakeMiner>(QStringLiteral("127.0.0.%1").arg(i + 1));
            map.insert(miner->ip(), miner);
            if (out)
                out->push_back(miner);
        }
        return map;
    }
};

TEST_F(TaskModelTest, ResultsErrorsAndProgressFollowTheOrderOfCompletion) {
    // Finishing order 1, 2 (fails), 3, 0.
    auto task = makeTask<ScriptedTask>(env, QList<qint64>{40, 10, 20, 30}, QList<int>{2});
    // Seeded with the value before the start: the 0.0 expected below comes from here, and the four
    // signals add one quarter each, the failed iteration included.
    QList<double> progress{task->progress()};
    QObject listener;
    QObject::connect(task.get(), &AnyTask::progressChanged, &listener,
                     [&](double value) { progress.append(value); });

    auto result = track(task->start());
    EXPECT_EQ(task->startTime(), clock.now());
    // One millisecond short of the longest delay: iterations 1, 2 and 3 ended at 10, 20 and 30 ms,
    // and iteration 0 is still waiting for 40.
    clock.advance(39);
    EXPECT_FALSE(result.isCompleted());
    EXPECT_FALSE(task->endTime().has_value());
    EXPECT_EQ(task->completedIterations(), 3);

    clock.advance(1);
    ASSERT_TRUE(result.isCompleted());
    // Iteration 1 gives 10, iteration 3 gives 30 and iteration 0 gives a real 0. Iteration 2 threw
    // and leaves no gap.
    EXPECT_EQ(result.value(), (QList<int>{10, 30, 0}));
    ASSERT_EQ(task->results().size(), 3u);
    // The first half of each pair is the iteration index, which is needed because the position in
    // the list tells only when it completed.
    EXPECT_EQ(task->results()[0].first, 1);
    EXPECT_EQ(task->results()[2].first, 0);
    ASSERT_EQ(task->errors().size(), 1u);
    EXPECT_EQ(task->errors()[0].first, 2);
    EXPECT_EQ(errorMessage(task->errors()[0].second), QStringLiteral("failed 2"));
    EXPECT_EQ(progress, (QList<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
    EXPECT_EQ(task->endTime(), clock.now());
    // The iterations overlap, so the task lasts as long as its longest delay, 40 ms, and not the
    // sum of 100.
    EXPECT_EQ(task->startTime()->msecsTo(*task->endTime()), 40);
}

TEST_F(TaskModelTest, IterationsInFlightStayWithinTheBoundAndAllAreCounted) {
    // The delays are spread over 1 to 13 ms (1, 8, 2, 9, ...), so iterations finish out of
    // starting order and places become free at uneven times.
    QList<qint64> delays;
    for (int i = 0; i < 100; ++i)
        delays.append(1 + (i * 7) % 13);
    auto task = makeTask<ScriptedTask>(env, delays, QList<int>{5, 50});
    task->setMaxIterationsInFlight(7);

    auto result = track(task->start());
    // start() has already run seven iterations up to their first wait, and with delays of at least
    // 1 ms none can end before the clock moves.
    EXPECT_EQ(task->gauge->current, 7);
    // The delays add up to 690 ms, so seven at a time need roughly 100 steps. The limit of 400 is
    // there to end the loop with a failed assertion if the task hangs.
    for (int step = 0; step < 400 && !result.isCompleted(); ++step)
        clock.advance(1);

    ASSERT_TRUE(result.isCompleted());
    // Equality, not just an upper limit: the bound must be reached as well as kept. The gauge and
    // the task's own counter have to agree on it.
    EXPECT_EQ(task->gauge->peak, 7);
    EXPECT_EQ(task->peakIterationsInFlight(), 7);
    EXPECT_EQ(task->gauge->started, 100);
    EXPECT_EQ(task->completedIterations(), 100);
    EXPECT_EQ(task->results().size(), 98u);
    EXPECT_EQ(task->errors().size(), 2u);
    EXPECT_EQ(task->progress(), 1.0);
    EXPECT_TRUE(task->endTime().has_value());
}

TEST_F(TaskModelTest, IterationsThatEndSynchronouslyDoNotRecurseThroughTheBound) {
    // Parentheses matter here: they make 50,000 zeros, while braces would make a list of two
    // numbers. If each iteration that ended at once started the next from a nested call, the stack
    // would grow with every one of them.
    auto task = makeTask<ScriptedTask>(env, QList<qint64>(50'000, 0), QList<int>{});
    task->setMaxIterationsInFlight(4);
    auto result = track(task->start());
    // The clock is not moved before this check, so all iterations must have ended inside start().
    ASSERT_TRUE(result.isCompleted());
    EXPECT_EQ(result.value().size(), 50'000);
}

TEST_F(TaskModelTest, EmptyTaskStartsAndEndsAtOnceWithoutProcessingCard) {
    auto task = makeTask<CommandTask>(env, MinersMap{}, MinerCommand::plain(CommandKind::reboot));
    EXPECT_TRUE(notifications.notifications().isEmpty());

    clock.advance(5);
    auto result = track(task->start());
    ASSERT_TRUE(result.isCompleted());
    EXPECT_FALSE(result.hasError());
    EXPECT_EQ(task->startTime(), clock.now());
    EXPECT_EQ(task->endTime(), task->startTime());
    ASSERT_EQ(notifications.notifications().size(), 1);
    const auto& card = notifications.notifications().front();
    EXPECT_EQ(card->kind(), NotificationKind::success);
    EXPECT_EQ(card->title(), QStringLiteral("Task successfully completed"));
    EXPECT_EQ(card->message(), QStringLiteral("Reboot task where completed"));
}

TEST_F(TaskModelTest, ResultCardKindFollowsTheErrorRate) {
    struct Case {
        int errors;
        NotificationKind kind;
        QString title;
        QString message;
    };
    const QString withErrors = QStringLiteral("Task completed with errors");
    const std::vector<Case> cases = {
        {0, NotificationKind::success, QStringLiteral("Task successfully completed"),
         QStringLiteral("Reboot task where completed")},
        {2, NotificationKind::success, withErrors,
         QStringLiteral("Reboot task where completed with errors\nSuccess: 8\nErrors: 2\nError rate: 20%")},
        {3, NotificationKind::warning, withErrors,
         QStringLiteral("Reboot task where completed with errors\nSuccess: 7\nErrors: 3\nError rate: 30%")},
        {6, NotificationKind::warning, withErrors,
         QStringLiteral("Reboot task where completed with errors\nSuccess: 4\nErrors: 6\nError rate: 60%")},
        {7, NotificationKind::error, withErrors,
         QStringLiteral("Reboot task where completed with errors\nSuccess: 3\nErrors: 7\nError rate: 70%")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errors);
        NotificationService cards;
        TaskEnvironment env{nullptr, &cards};
        std::vector<std::shared_ptr<FakeMiner>> miners;
        auto task = makeTask<CommandTask>(env, fakes(10, &miners), MinerCommand::plain(CommandKind::reboot));
        for (int i = 0; i < c.errors; ++i)
            miners[static_cast<std::size_t>(i)]->failure = QStringLiteral("Connection refused");
        auto result = track(task->start());
        ASSERT_TRUE(result.isCompleted());

        ASSERT_FALSE(cards.notifications().isEmpty());
        const auto card = cards.notifications().back();
        EXPECT_EQ(card->kind(), c.kind);
        EXPECT_EQ(card->title(), c.title);
        EXPECT_EQ(card->message(), c.message);
        EXPECT_TRUE(card->autoRemove());
        EXPECT_TRUE(card->hasOnTap());
    }
}

TEST_F(TaskModelTest, AbortFailsStartAtOnceWhileRunningIterationsKeepCounting) {
    std::vector<std::shared_ptr<FakeMiner>> miners;
    auto task = makeTask<CommandTask>(env, fakes(4, &miners), MinerCommand::plain(CommandKind::reboot));
    for (auto& miner : miners)
        miner->held = true;
    miners[1]->failure = QStringLiteral("Timeout");

    auto result = track(task->start());
    EXPECT_FALSE(result.isCompleted());
    clock.advance(3);
    task->abort();

    ASSERT_TRUE(result.isCompleted());
    ASSERT_TRUE(result.hasError());
    try {
        std::rethrow_exception(result.error());
    } catch (const TaskAbortException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Task Reboot where aborted by system"));
    }
    EXPECT_EQ(task->endTime(), clock.now());
    EXPECT_EQ(task->completedIterations(), 0);
    const auto cardsBefore = notifications.notifications().size();

    for (auto& miner : miners)
        miner->release();
    EXPECT_EQ(task->completedIterations(), 4);
    EXPECT_EQ(task->results().size(), 3u);
    EXPECT_EQ(task->errors().size(), 1u);
    // An aborted task posts no result card.
    for (const auto& card : notifications.notifications())
        EXPECT_NE(card->kind(), NotificationKind::warning);
    EXPECT_LE(notifications.notifications().size(), cardsBefore);
}

TEST_F(TaskModelTest, AbortStopsStartingFurtherIterations) {
    auto task = makeTask<ScriptedTask>(env, QList<qint64>(20, 10), QList<int>{});
    task->setMaxIterationsInFlight(5);
    auto result = track(task->start());
    clock.advance(1);
    task->abort();
    // Long enough for all twenty iterations (four rounds of 10 ms), so a count that stays at five
    // shows that the abort, not a lack of time, stopped further starts.
    clock.advance(1000);
    EXPECT_EQ(task->gauge->started, 5);
    EXPECT_EQ(task->completedIterations(), 5);
    EXPECT_TRUE(result.hasError());
}

TEST_F(TaskModelTest, NotifiableProgressFollowsPlainProgressUntilIterationsReportTheirOwn) {
    std::vector<std::shared_ptr<FakeMiner>> miners;
    auto task = makeTask<CommandTask>(env, fakes(4, &miners), MinerCommand::plain(CommandKind::reboot));
    miners[0]->delayMs = 10;
    miners[0]->clock = &clock;
    miners[1]->delayMs = 20;
    miners[1]->clock = &clock;
    miners[2]->delayMs = 30;
    miners[2]->clock = &clock;
    miners[3]->delayMs = 40;
    miners[3]->clock = &clock;
    QList<double> seen;
    QObject listener;
    QObject::connect(task.get(), &AnyTask::shownProgressChanged, &listener,
                     [&](double value) { seen.append(value); });
    task->start();
    clock.advance(10);
    EXPECT_EQ(seen, (QList<double>{0.25}));

    // Partial progress: one finished (0.25) + 0.5 of the second + 0.2 of the third, each a quarter.
    task->setIterationProgress(1, 0.5);
    task->setIterationProgress(2, 0.2);
    EXPECT_DOUBLE_EQ(task->shownProgress(), 0.25 + 0.125 + 0.05);
    EXPECT_EQ(seen.back(), task->shownProgress());
    EXPECT_DOUBLE_EQ(task->progress(), 0.25);

    // A finished iteration counts fully, whatever fraction it reported.
    clock.advance(10);
    EXPECT_DOUBLE_EQ(task->shownProgress(), 0.5 + 0.05);
    // The rest finish too: iterations left waiting on the fake clock would never free their frames.
    clock.advance(20);
    EXPECT_EQ(task->completedIterations(), 4);
}

TEST_F(TaskModelTest, ATaskDroppedByAListenerLivesUntilEveryListenerHeardIt) {
    auto task = makeTask<ScriptedTask>(env, QList<qint64>{10}, QList<int>{});
    // Observes the task's lifetime without prolonging it.
    const std::weak_ptr<AnyTask> watch = task;
    // dispose() is called through this pointer because the first listener empties `task` during
    // the call. The pointer must not be used once dispose() has returned.
    AnyTask* raw = task.get();
    bool secondHeard = false;
    QObject listener;
    // Qt calls direct connections in the order they were made, so the last outside reference is
    // gone before the second listener runs. The task has to hold itself alive for the rest of the
    // signal.
    QObject::connect(raw, &AnyTask::disposed, &listener, [&] { task.reset(); });
    QObject::connect(raw, &AnyTask::disposed, &listener, [&] {
        secondHeard = true;
        EXPECT_FALSE(watch.expired());
    });
    raw->dispose();
    EXPECT_TRUE(secondHeard);
    // The task's hold on itself must end with the call, or it would leak.
    EXPECT_TRUE(watch.expired());
}

TEST_F(TaskModelTest, IterationsProgressLeavesOutFinishedAndUnstartedIterations) {
    auto task = makeTask<CommandTask>(env, fakes(4), MinerCommand::plain(CommandKind::reboot));
    for (qint64 i = 0; i < 4; ++i)
        task->getIterationParam(i);
    task->setIterationProgress(0, 0.0);
    task->setIterationProgress(1, 0.4);
    task->setIterationProgress(2, 1.0);
    task->setIterationProgress(3, 0.9);
    const auto under = task->iterationsProgress();
    ASSERT_EQ(under.size(), 2);
    EXPECT_EQ(under[0], qMakePair(QStringLiteral("127.0.0.2"), 0.4));
    EXPECT_EQ(under[1], qMakePair(QStringLiteral("127.0.0.4"), 0.9));
}

TEST_F(TaskModelTest, MinersTaskMapsIterationsToAddresses) {
    std::vector<std::shared_ptr<FakeMiner>> miners;
    auto task = makeTask<UnlockTask>(env, fakes(3, &miners), QStringLiteral("pw"), std::nullopt);
    miners[2]->failure = QStringLiteral("Miner was not unlocked");
    ASSERT_TRUE(track(task->start()).isCompleted());
    EXPECT_EQ(task->getIpByIteration(2), QStringLiteral("127.0.0.3"));
    // An index past the three iterations gives an empty value, not an exception.
    EXPECT_FALSE(task->getIpByIteration(7).has_value());
    EXPECT_EQ(errorText(task->getErrorForIp(QStringLiteral("127.0.0.3"))),
              QStringLiteral("Miner was not unlocked"));
    // A miner that succeeded has a null error, so callers can test the pointer.
    EXPECT_EQ(task->getErrorForIp(QStringLiteral("127.0.0.1")), nullptr);
    EXPECT_EQ(miners[0]->lastPassword, QStringLiteral("pw"));
}

TEST_F(TaskModelTest, QuietTaskPostsNoCardAndHasBackgroundPriority) {
    auto quiet = makeTask<UnlockTask>(env, fakes(2), std::nullopt, QStringLiteral("key"), true);
    // The last constructor argument, true, makes the task quiet: it gets priority 0 and posts
    // neither a processing card nor a result card.
    EXPECT_EQ(quiet->priority(), 0);
    ASSERT_TRUE(track(quiet->start()).isCompleted());
    EXPECT_TRUE(notifications.notifications().isEmpty());

    auto loud = makeTask<UnlockTask>(env, fakes(2), std::nullopt, QStringLiteral("key"));
    EXPECT_EQ(loud->priority(), 10);
    // The second task is never started, so its processing card was posted at creation. It is alone
    // in the list, which also confirms that the quiet task left nothing.
    EXPECT_EQ(cardKinds(), (QList<NotificationKind>{NotificationKind::taskProcessing}));
}

TEST_F(TaskModelTest, ChainedCompositeFeedsEachFoundMinerToTheNextTask) {
    FakeFleet fleet{&clock};
    fleet.kindByIp.insert(QStringLiteral("127.0.0.1"), QStringLiteral("Antminer"));
    fleet.kindByIp.insert(QStringLiteral("127.0.0.2"), QStringLiteral("Cgminer"));
    auto discover = makeTask<DiscoverTask>(
        env, fleet.probes().list(),
        AddressSequence::fromAddresses(
            {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}),
        MinersMap{}, 0);
    auto unlock = makeTask<UnlockTask>(env, MinersMap{}, QStringLiteral("tulip"), std::nullopt, true);
    auto multi =
        makeTask<MultiTask>(env, std::vector<std::shared_ptr<AnyTask>>{discover, unlock}, QList<int>{1});
    EXPECT_EQ(multi->name(), QStringLiteral("Discover Miners, Unlock"));
    EXPECT_EQ(multi->iterations(), 3);

    auto result = track(multi->start());
    clock.advance(300);
    ASSERT_TRUE(result.isCompleted());
    EXPECT_FALSE(result.hasError());

    // Found firmware miner: unlocked with the password in the same iteration.
    ASSERT_TRUE(unlock->resultOf(0).has_value());
    EXPECT_EQ(std::static_pointer_cast<FakeMiner>(*unlock->resultOf(0))->lastPassword,
              QStringLiteral("tulip"));
    // Found cgminer device: its unlock fails, and that is the composite's error.
    EXPECT_EQ(errorText(unlock->errorOf(1)), TaskTexts::operationNotSupported);
    EXPECT_EQ(errorText(multi->errorOf(1)), TaskTexts::operationNotSupported);
    // Nothing found: the discovery's error wins, the unlock records its own.
    EXPECT_EQ(errorText(discover->errorOf(2)), QStringLiteral("Miner not found"));
    EXPECT_NE(unlock->errorOf(2), nullptr);
    EXPECT_NE(errorText(unlock->errorOf(2)), QStringLiteral("Miner not found"));
    EXPECT_EQ(errorText(multi->errorOf(2)), QStringLiteral("Miner not found"));
    // The address without a miner is counted in every step, with no entry of its own.
    for (const AnyTask* step : {static_cast<AnyTask*>(discover.get()), static_cast<AnyTask*>(unlock.get()),
                                static_cast<AnyTask*>(multi.get())}) {
        EXPECT_EQ(step->errorCount(), step == discover.get() ? 1 : 2) << step->name().toStdString();
        EXPECT_EQ(step->errors().size(), step == discover.get() ? 0u : 1u) << step->name().toStdString();
    }
    EXPECT_EQ(discover->notFoundCount(), 1);
    EXPECT_EQ(multi->shownProgress(), 1.0);
}

TEST_F(TaskModelTest, UnchainedCompositeRunsEveryTaskAndKeepsTheFirstError) {
    std::vector<std::shared_ptr<FakeMiner>> miners;
    const auto map = fakes(2, &miners);
    miners[0]->failures.insert(QStringLiteral("changePassword"), QStringLiteral("Wrong password"));
    miners[0]->failures.insert(QStringLiteral("unlock"), QStringLiteral("Miner was not unlocked"));
    auto change = makeTask<CommandTask>(
        env, map, MinerCommand::changePassword(QStringLiteral("old"), QStringLiteral("new")));
    auto unlock = makeTask<UnlockTask>(env, map, QStringLiteral("new"), std::nullopt);
    auto multi = makeTask<MultiTask>(env, std::vector<std::shared_ptr<AnyTask>>{change, unlock});
    EXPECT_EQ(multi->priority(), 10);
    QList<double> progress{multi->shownProgress()};
    QObject listener;
    QObject::connect(multi.get(), &AnyTask::shownProgressChanged, &listener,
                     [&](double value) { progress.append(value); });

    ASSERT_TRUE(track(multi->start()).isCompleted());
    EXPECT_EQ(miners[0]->calls, (QStringList{QStringLiteral("changePassword"), QStringLiteral("unlock")}));
    EXPECT_EQ(errorText(multi->errorOf(0)), QStringLiteral("Wrong password"));
    EXPECT_EQ(multi->errorOf(1), nullptr);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Sub-tasks post their processing cards but no result card; the composite command posts one,
    // over its miners (the first failed a step).
    QStringList results;
    for (const auto& card : notifications.notifications()) {
        if (card->kind() != NotificationKind::taskProcessing)
            results.append(card->message());
    }
    EXPECT_EQ(results, QStringList{QStringLiteral("Change password, Unlock task where completed with errors\n"
                                                  "Success: 1\nErrors: 1\nError rate: 50%")});
}

TEST_F(TaskModelTest, TaskTypeTestLooksAtTheFirstSubTaskOfAComposite) {
    auto reboot = makeTask<CommandTask>(env, MinersMap{}, MinerCommand::plain(CommandKind::reboot));
    auto refresh = makeTask<UpdateStatisticsTask>(env, MinersMap{});
    auto multi = makeTask<MultiTask>(env, std::vector<std::shared_ptr<AnyTask>>{reboot, refresh});
    EXPECT_TRUE(isTaskOfType<BaseNotifiableTask>(*reboot));
    EXPECT_FALSE(isTaskOfType<BaseNotifiableTask>(*refresh));
    EXPECT_TRUE(isTaskOfType<CommandTask>(*multi));
    EXPECT_FALSE(isTaskOfType<UpdateStatisticsTask>(*multi));
    EXPECT_TRUE(isTaskOfType<AnyTask>(*refresh));
}

} // namespace

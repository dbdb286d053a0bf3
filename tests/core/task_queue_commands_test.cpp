// Commands in the task queue: none is aborted or dropped by other work, background work runs beside
// them, composite commands report their outcome with one result card.

#include "core/work/tasks/update_statistics_task.h"
#include "support/fake_miner.h"
#include "support/queue_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

// A discovery with a cleared cache over one address.
QCoro::Task<void> rescan(TaskQueue& queue, QString address) {
    QStringList addresses;
    addresses.append(address);
    co_await queue.discoverMiners(AddressSequence::fromAddresses(addresses), MinersMap{}, 10);
}

class CommandQueueTest : public QueueFixture {
protected:
    // The processing card of the task named `name`, if one is listed.
    std::shared_ptr<TaskProcessingNotification> processingCard(const QString& name) const {
        for (const auto& card : notifications.notifications()) {
            auto processing = std::dynamic_pointer_cast<TaskProcessingNotification>(card);
            if (processing && processing->task()->name() == name)
                return processing;
        }
        return nullptr;
    }

    // The history entry's errors as "address: text", in order of completion.
    static QStringList errorLines(const BaseNotifiableTask& task) {
        QStringList lines;
        for (const auto& [iteration, error] : task.errors())
            lines.append(task.getIpByIteration(iteration).value_or(QStringLiteral("?")) +
                         QStringLiteral(": ") + errorText(error));
        return lines;
    }

    // Result cards as "title|message".
    QStringList resultCards() const {
        QStringList out;
        for (const auto& card : notifications.notifications()) {
            if (std::dynamic_pointer_cast<TaskProcessingNotification>(card))
                continue;
            out.append(card->title().value_or(QString()) + u'|' + card->message());
        }
        return out;
    }
};

// Whatever enters the queue while a command runs, the command runs to its end: a second command
// waits its turn (its card says so), background work runs beside it.
TEST_F(CommandQueueTest, ARunningCommandIsNeverAbortedByWhatEntersAfterIt) {
    struct Case {
        QString name;
        std::function<QCoro::Task<void>(TaskQueue&, MinersMap)> enter;
        bool runsBeside;     // background work: does not wait for the command
        QString waitingCard; // a command that waits shows its card as waiting
    };
    const std::vector<Case> cases = {
        {QStringLiteral("a second command"),
         [](TaskQueue& q, MinersMap m) { return q.command(m, MinerCommand::plain(CommandKind::reboot)); },
         false, QStringLiteral("Reboot")},
        {QStringLiteral("an unlock"),
         [](TaskQueue& q, MinersMap m) { return q.unlock(m, std::nullopt, QStringLiteral("pw")); }, false,
         QStringLiteral("Unlock")},
        {QStringLiteral("a statistics refresh"), [](TaskQueue& q, MinersMap m) { return q.updateSummary(m); },
         true, QString()},
        {QStringLiteral("a discovery with a cleared cache"),
         [](TaskQueue& q, MinersMap) { return rescan(q, QStringLiteral("127.0.9.9")); }, true, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        restart();
        auto busy = fake(QStringLiteral("127.0.1.1"));
        auto other = fake(QStringLiteral("127.0.1.2"));
        busy->held = true;
        auto update = track(service->command(minersMap(busy), MinerCommand::updateFirmware(nullptr)));
        auto intruder = track(c.enter(*service, minersMap(other)));
        EXPECT_FALSE(update.isCompleted()) << failureText(update).toStdString();
        if (c.runsBeside) {
            clock.advance(300);
            EXPECT_TRUE(intruder.isCompleted());
            EXPECT_FALSE(intruder.hasError()) << failureText(intruder).toStdString();
        } else {
            EXPECT_FALSE(intruder.isCompleted());
            EXPECT_TRUE(other->calls.isEmpty());
            auto card = processingCard(c.waitingCard);
            ASSERT_TRUE(card);
            EXPECT_TRUE(card->isWaiting());
        }
        busy->held = false;
        busy->release();
        ASSERT_TRUE(update.isCompleted());
        EXPECT_FALSE(update.hasError()) << failureText(update).toStdString();
        EXPECT_EQ(busy->calls, QStringList{QStringLiteral("updateFirmware")});
        ASSERT_TRUE(intruder.isCompleted());
        EXPECT_FALSE(intruder.hasError()) << failureText(intruder).toStdString();
        EXPECT_TRUE(historyNames().startsWith(QStringLiteral("Update firmware")));
        EXPECT_TRUE(resultCards().contains(
            QStringLiteral("Task successfully completed|Update firmware task where completed")));
    }
}

// A rollout bounded to one upload at a time, interrupted by a reboot of two other miners and by a
// rescan with a cleared cache: every miner of the rollout gets its upload, then the reboot runs.
TEST_F(CommandQueueTest, ABoundedRolloutReachesEveryMinerThoughOtherWorkEntersMeanwhile) {
    MinersMap rollout;
    for (int i = 1; i <= 6; ++i) {
        auto miner = fake(QStringLiteral("127.0.2.%1").arg(i));
        miner->delayMs = 100;
        miner->firmwareProgress = {0.5, 1.0};
        rollout.insert(miner->ip(), miner);
    }
    auto a = fake(QStringLiteral("127.0.3.1"));
    auto b = fake(QStringLiteral("127.0.3.2"));
    auto update = track(service->command(rollout, MinerCommand::updateFirmware(nullptr, 1)));
    clock.advance(150);
    auto reboot = track(service->command(minersMap(a, b), MinerCommand::plain(CommandKind::reboot)));
    auto rescanned = track(rescan(*service, QStringLiteral("127.0.3.1")));
    clock.advance(50);
    EXPECT_TRUE(a->calls.isEmpty());
    for (int i = 0; i < 100 && !reboot.isCompleted(); ++i)
        clock.advance(100);
    ASSERT_TRUE(update.isCompleted());
    EXPECT_FALSE(update.hasError()) << failureText(update).toStdString();
    for (const auto& miner : rollout) {
        EXPECT_EQ(std::static_pointer_cast<FakeMiner>(miner)->calls,
                  QStringList{QStringLiteral("updateFirmware")})
            << miner->ip().toStdString();
    }
    ASSERT_TRUE(reboot.isCompleted());
    EXPECT_EQ(a->calls, QStringList{QStringLiteral("reboot")});
    EXPECT_EQ(b->calls, QStringList{QStringLiteral("reboot")});
    EXPECT_TRUE(rescanned.isCompleted());
    EXPECT_EQ(historyNames(), (QStringList{QStringLiteral("Update firmware"), QStringLiteral("Reboot")}));
}

// Change password, add and remove API key and clone settings each end with one result card, with
// the texts of the other commands: one miner of two fails its first step.
TEST_F(CommandQueueTest, CompositeCommandsEndWithOneResultCard) {
    struct Case {
        QString name;
        std::function<QCoro::Task<void>(TaskQueue&, MinersMap)> enter;
        QString failingStep;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Change password, Unlock"),
         [](TaskQueue& q, MinersMap m) {
             return q.command(m, MinerCommand::changePassword(QStringLiteral("old"), QStringLiteral("new")));
         },
         QStringLiteral("changePassword")},
        {QStringLiteral("Add api key, Unlock"),
         [](TaskQueue& q, MinersMap m) {
             return q.command(m, MinerCommand::addApiKey(QStringLiteral("k"), QStringLiteral("d")));
         },
         QStringLiteral("addApiKey")},
        {QStringLiteral("Remove api key, Unlock"),
         [](TaskQueue& q, MinersMap m) {
             return q.command(m, MinerCommand::removeApiKey(QStringLiteral("k")));
         },
         QStringLiteral("deleteApiKey")},
        {QStringLiteral("Clone settings, Restart"),
         [](TaskQueue& q, MinersMap m) {
             return q.cloneSettingsOf<FakeSettings, FakeFirmwareMiner>(m, FakeSettings{QStringLiteral("s")});
         },
         QStringLiteral("updateSettings")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        for (const bool withFailure : {false, true}) {
            restart();
            auto good = fake<FakeFirmwareMiner>(QStringLiteral("127.0.4.1"));
            auto bad = fake<FakeFirmwareMiner>(QStringLiteral("127.0.4.2"));
            if (withFailure)
                bad->failures.insert(c.failingStep, QStringLiteral("Refused"));
            auto pending = track(c.enter(*service, minersMap(good, bad)));
            ASSERT_TRUE(pending.isCompleted());
            EXPECT_FALSE(pending.hasError()) << failureText(pending).toStdString();
            const QStringList expected =
                withFailure ? QStringList{QStringLiteral("Task completed with errors|") + c.name +
                                          QStringLiteral(" task where completed with errors\nSuccess: 1\n"
                                                         "Errors: 1\nError rate: 50%")}
                            : QStringList{QStringLiteral("Task successfully completed|") + c.name +
                                          QStringLiteral(" task where completed")};
            EXPECT_EQ(resultCards(), expected);
            if (withFailure) {
                EXPECT_EQ(notifications.notifications().back()->kind(), NotificationKind::warning);
            }
        }
    }
}

// The operator cancels a running rollout: the uploads under way finish, no further one starts, and
// the card and history list exactly the miners not reached, so the counts add up.
TEST_F(CommandQueueTest, CancellingARunningCommandReportsEveryMinerNotReached) {
    MinersMap rollout;
    for (int i = 1; i <= 5; ++i) {
        auto miner = fake(QStringLiteral("127.0.5.%1").arg(i));
        miner->held = true;
        rollout.insert(miner->ip(), miner);
    }
    auto update = track(service->command(rollout, MinerCommand::updateFirmware(nullptr, 2)));
    auto task = service->runningCommand()->task;
    EXPECT_FALSE(service->cancel(makeTask<CommandTask>(
        env, rollout, MinerCommand::plain(CommandKind::reboot)))); // not one of the queue's
    ASSERT_TRUE(service->cancel(task));
    EXPECT_TRUE(task->isCancelled());
    EXPECT_FALSE(update.isCompleted()); // the two uploads under way go on

    for (const auto& miner : rollout) {
        auto fakeMiner = std::static_pointer_cast<FakeMiner>(miner);
        fakeMiner->held = false;
        fakeMiner->release();
    }
    ASSERT_TRUE(update.isCompleted());
    EXPECT_FALSE(update.hasError()) << failureText(update).toStdString();
    int uploads = 0;
    for (const auto& miner : rollout)
        uploads += static_cast<int>(std::static_pointer_cast<FakeMiner>(miner)->calls.size());
    EXPECT_EQ(uploads, 2);
    ASSERT_EQ(service->taskHistory().size(), 1);
    EXPECT_EQ(errorLines(*service->taskHistory().front()),
              (QStringList{QStringLiteral("127.0.5.3: Not sent: cancelled"),
                           QStringLiteral("127.0.5.4: Not sent: cancelled"),
                           QStringLiteral("127.0.5.5: Not sent: cancelled")}));
    EXPECT_EQ(resultCards(),
              QStringList{QStringLiteral("Task completed with errors|Update firmware task where "
                                         "completed with errors\nSuccess: 2\nErrors: 3\n"
                                         "Error rate: 60%")});
    clock.advance(1);
    EXPECT_FALSE(processingCard(QStringLiteral("Update firmware")));
    EXPECT_TRUE(service->taskQueue().isEmpty());
}

// A waiting command, plain or composite, ends at once when cancelled: nothing is sent, every miner
// is listed as not sent in each step's history entry, and the running command goes on.
TEST_F(CommandQueueTest, CancellingAWaitingCommandEndsItAtOnceWithoutSendingAnything) {
    struct Case {
        QString name;
        std::function<QCoro::Task<void>(TaskQueue&, MinersMap)> enter;
        QStringList history;
        QString card;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Stop"),
         [](TaskQueue& q, MinersMap m) { return q.command(m, MinerCommand::plain(CommandKind::stop)); },
         {QStringLiteral("Stop")},
         QStringLiteral("Stop")},
        {QStringLiteral("Change password, Unlock"),
         [](TaskQueue& q, MinersMap m) {
             return q.command(m, MinerCommand::changePassword(QStringLiteral("old"), QStringLiteral("new")));
         },
         {QStringLiteral("Change password"), QStringLiteral("Unlock")},
         QStringLiteral("Unlock")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        restart();
        auto busy = fake(QStringLiteral("127.0.6.1"));
        busy->held = true;
        auto a = fake(QStringLiteral("127.0.6.2"));
        auto b = fake(QStringLiteral("127.0.6.3"));
        auto running = track(service->command(minersMap(busy), MinerCommand::plain(CommandKind::reboot)));
        auto waiting = track(c.enter(*service, minersMap(a, b)));
        ASSERT_EQ(service->commandEntries().size(), 2);
        auto card = processingCard(c.card);
        ASSERT_TRUE(card);

        ASSERT_TRUE(service->cancel(card->task())); // a step of the command cancels all of it
        ASSERT_TRUE(waiting.isCompleted());
        EXPECT_FALSE(waiting.hasError()) << failureText(waiting).toStdString();
        EXPECT_TRUE(a->calls.isEmpty());
        EXPECT_TRUE(b->calls.isEmpty());
        EXPECT_EQ(historyNames(), c.history);
        for (const auto& step : service->taskHistory()) {
            EXPECT_TRUE(step->isCancelled());
            EXPECT_EQ(step->resultCount(), 0);
            EXPECT_EQ(errorLines(*step), (QStringList{QStringLiteral("127.0.6.2: Not sent: cancelled"),
                                                      QStringLiteral("127.0.6.3: Not sent: cancelled")}));
        }
        EXPECT_EQ(resultCards(), QStringList{QStringLiteral("Task completed with errors|") + c.name +
                                             QStringLiteral(" task where completed with errors\nSuccess: 0\n"
                                                            "Errors: 2\nError rate: 100%")});
        clock.advance(1);
        EXPECT_FALSE(processingCard(c.card));
        EXPECT_FALSE(running.isCompleted());
        EXPECT_EQ(service->commandEntries().size(), 1);

        busy->held = false;
        busy->release();
        ASSERT_TRUE(running.isCompleted());
        EXPECT_FALSE(running.hasError());
    }
}

// The miners a running command works on show what it does, and only while it does.
TEST_F(CommandQueueTest, ARunningCommandMarksTheMinersItHoldsAsBusy) {
    struct Case {
        QString name;
        std::function<QCoro::Task<void>(TaskQueue&, MinersMap)> enter;
        QString busy;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Update firmware"),
         [](TaskQueue& q, MinersMap m) { return q.command(m, MinerCommand::updateFirmware(nullptr, 1)); },
         QStringLiteral("updating firmware…")},
        {QStringLiteral("Reboot"),
         [](TaskQueue& q, MinersMap m) { return q.command(m, MinerCommand::plain(CommandKind::reboot)); },
         QStringLiteral("rebooting…")},
        {QStringLiteral("Change password, Unlock"),
         [](TaskQueue& q, MinersMap m) {
             return q.command(m, MinerCommand::changePassword(QStringLiteral("o"), QStringLiteral("n")));
         },
         QStringLiteral("changing password…")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        restart();
        auto first = fake(QStringLiteral("127.0.7.1"));
        auto second = fake(QStringLiteral("127.0.7.2"));
        first->held = second->held = true;
        auto pending = track(c.enter(*service, minersMap(first, second)));
        EXPECT_EQ(first->busy(), c.busy);
        if (c.name == QLatin1String("Update firmware")) {
            EXPECT_EQ(second->busy(), std::nullopt); // one upload at a time: not reached yet
        }
        first->release();
        second->release();
        first->held = second->held = false;
        first->release();
        second->release();
        ASSERT_TRUE(pending.isCompleted());
        EXPECT_EQ(first->busy(), std::nullopt);
        EXPECT_EQ(second->busy(), std::nullopt);
    }
    // Background work holds nothing.
    restart();
    auto miner = fake(QStringLiteral("127.0.7.3"));
    miner->held = true;
    auto refresh = track(service->updateSummary(minersMap(miner)));
    EXPECT_EQ(miner->busy(), std::nullopt);
}

} // namespace

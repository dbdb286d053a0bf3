// The notification model: cards in posting order, their lifetimes on the clock, taps, and the
// processing cards that follow a task from the queue to its end.

#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// The clock comes first because the service and the task environment are given its address:
// members are built in the order they are declared and destroyed in reverse. Time moves only when
// a test advances the clock, so a lifetime can be checked to the millisecond.
class NotificationTest : public ::testing::Test {
protected:
    ManualClock clock;
    NotificationService service{&clock};
    TaskEnvironment env{&clock, &service};

    // Gives the texts in the order the service holds its cards, so comparing lists also checks the
    // stacking order.
    QStringList messages() const {
        QStringList out;
        for (const auto& card : service.notifications())
            out.append(card->message());
        return out;
    }
};

// Each card stays 5.5 s from its own posting. Posted at 0, 1000 and 2000 ms, they leave at 5500,
// 6500 and 7500 ms.
TEST_F(NotificationTest, ResultCardsStackInPostingOrderAndLeaveAfterTheirOwnDisplayTime) {
    QSignalSpy shown(&service, &NotificationService::overlayShown);
    QSignalSpy hidden(&service, &NotificationService::overlayHidden);
    service.add(std::make_shared<SuccessNotification>(true, QStringLiteral("one"), std::nullopt));
    clock.advance(1000);
    service.add(std::make_shared<WarningNotification>(true, QStringLiteral("two"), std::nullopt));
    clock.advance(1000);
    service.add(std::make_shared<ErrorNotification>(true, QStringLiteral("three"), std::nullopt));
    EXPECT_EQ(messages(),
              (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    EXPECT_TRUE(service.hasOverlay());
    // The signal tells that the overlay appeared, not that a card was added: three cards give one
    // signal.
    EXPECT_EQ(shown.count(), 1);

    clock.advance(3499); // 5.499 s after the first
    EXPECT_EQ(messages().size(), 3);
    clock.advance(1);
    EXPECT_EQ(messages(), (QStringList{QStringLiteral("two"), QStringLiteral("three")}));
    clock.advance(1000);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("three")});
    // One card is still up, so the overlay hasn't been reported as hidden.
    EXPECT_EQ(hidden.count(), 0);
    clock.advance(1000);
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_FALSE(service.hasOverlay());
    // The signal comes once, when the last card has gone.
    EXPECT_EQ(hidden.count(), 1);
}

TEST_F(NotificationTest, CardKindsCarryTheirLook) {
    struct Case {
        std::shared_ptr<BaseNotification> card;
        NotificationKind kind;
        QString icon;
    };
    // The information card must stay the last row, because the checks after the loop take it with
    // back().
    const std::vector<Case> cases = {
        {std::make_shared<ErrorNotification>(true, QStringLiteral("e"), std::nullopt),
         NotificationKind::error, QStringLiteral("error_outline")},
        {std::make_shared<SuccessNotification>(true, QStringLiteral("s"), std::nullopt),
         NotificationKind::success, QStringLiteral("check_circle_outline")},
        {std::make_shared<WarningNotification>(true, QStringLiteral("w"), std::nullopt),
         NotificationKind::warning, QStringLiteral("warning_rounded")},
        {std::make_shared<InformationNotification>(QStringLiteral("i")), NotificationKind::information,
         QStringLiteral("info_outline")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.card->kind(), c.kind);
        EXPECT_EQ(c.card->iconName(), c.icon);
    }
    const auto& info = cases.back().card;
    EXPECT_FALSE(info->autoRemove());
    EXPECT_FALSE(info->title().has_value());
    service.add(info);
    // A minute is far beyond the 5.5 s after which a result card leaves.
    clock.advance(60'000);
    EXPECT_EQ(service.notifications().size(), 1); // information cards stay
}

TEST_F(NotificationTest, TappingACardRunsItsActionAndRemovesItAtOnce) {
    int opened = 0;
    // The card's action calls openHistory, which runs this opener, so the counter shows that the
    // tap went all the way through.
    service.setHistoryOpener([&] { ++opened; });
    auto card = std::make_shared<SuccessNotification>(true, QStringLiteral("done"),
                                                      QStringLiteral("Task successfully completed"),
                                                      [this] { service.openHistory(); });
    service.add(card);
    // The clock isn't advanced before the checks, so both the action and the removal have to
    // happen within this call.
    card->tap();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(service.notifications().isEmpty());

    // Its timer finds nothing to remove later; removing a card twice or one never added is harmless.
    clock.advance(6000);
    card->remove();
    service.removeNotification(std::make_shared<InformationNotification>(QStringLiteral("stranger")));
    EXPECT_TRUE(service.notifications().isEmpty());
}

TEST_F(NotificationTest, ProcessingCardWaitsInTheQueueThenShowsProgressThenGoes) {
    TaskQueue queue(TaskQueue::Options{.environment = env});
    auto first = std::make_shared<FakeMiner>(QStringLiteral("127.0.12.1"));
    auto second = std::make_shared<FakeMiner>(QStringLiteral("127.0.12.2"));
    first->held = true;
    second->delayMs = 10;
    second->clock = &clock;

    // An unlock made while a command runs: its card says it waits until it has started.
    auto running = track(queue.command(minersMap(first), MinerCommand::plain(CommandKind::reboot)));
    auto waitingTask = makeTask<UnlockTask>(
        env, minersMap(second, std::make_shared<FakeMiner>(QStringLiteral("127.0.12.3"))),
        QStringLiteral("pw"), std::nullopt);
    ASSERT_EQ(service.notifications().size(), 2);
    auto card = std::dynamic_pointer_cast<TaskProcessingNotification>(service.notifications().back());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->message(), QStringLiteral("Processing Unlock"));
    EXPECT_TRUE(card->isWaiting());
    EXPECT_EQ(TaskProcessingNotification::waitingText, QStringLiteral("Task queued. Waiting"));

    // Entered while the command ran it would abort it (same priority); enter it afterwards.
    QSignalSpy changed(card.get(), &BaseNotification::contentChanged);
    first->held = false;
    first->release();
    EXPECT_FALSE(running.hasError());
    auto pending = track(queue.addTaskToQueue(waitingTask));
    EXPECT_FALSE(card->isWaiting());       // started: the bar shows at once
    EXPECT_EQ(card->progressValue(), 0.5); // the third miner answered at once
    EXPECT_GE(changed.count(), 1);

    clock.advance(10);
    ASSERT_TRUE(pending.isCompleted());
    EXPECT_TRUE(card->isRemovalScheduled());
    clock.advance(0);
    QStringList left = messages();
    EXPECT_FALSE(left.contains(QStringLiteral("Processing Unlock")));
    EXPECT_TRUE(left.contains(QStringLiteral("Unlock task where completed")));
}

TEST_F(NotificationTest, ProcessingCardOfAnAbortedTaskGoesWithItsNextProgressValue) {
    TaskQueue queue(TaskQueue::Options{.environment = env});
    auto a = std::make_shared<FakeMiner>(QStringLiteral("127.0.13.1"));
    auto b = std::make_shared<FakeMiner>(QStringLiteral("127.0.13.2"));
    a->held = true;
    b->held = true;
    queue.command(minersMap(a, b), MinerCommand::plain(CommandKind::reboot));
    auto card = std::dynamic_pointer_cast<TaskProcessingNotification>(service.notifications().front());
    ASSERT_TRUE(card);
    // Commands are aborted only when the program shuts down; nothing else aborts one.
    queue.command(minersMap(std::make_shared<FakeMiner>(QStringLiteral("127.0.13.3"))),
                  MinerCommand::plain(CommandKind::start));
    clock.advance(0);
    EXPECT_TRUE(queue.runningCommand() && queue.runningCommand()->task->name() == QStringLiteral("Reboot"));
    queue.shutdown();
    clock.advance(0);
    EXPECT_TRUE(messages().contains(QStringLiteral("Processing Reboot"))); // aborted, not disposed
    a->release();
    clock.advance(0);
    EXPECT_FALSE(messages().contains(QStringLiteral("Processing Reboot")));
    b->release();
}

} // namespace

/*
 * Posts cards to a notification service whose time is a hand-moved clock and reads them back from
 * the overlay shown over a real main window. A test adds a notification or makes a task, runs the
 * event loop, then looks at the cards by index through the host. The host's overlay is null before
 * the first card and again after the last one has gone, so the tests that read cards do so after
 * posting one. Fading and expiry are driven by advancing the clock, while the slide-in is waited
 * for with a spin. A separate table test pins the colour pair of each listed kind.
 */
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "gui/notifications/card_look.h"
#include "gui/notifications/notification_overlay.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <QMainWindow>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// Members are destroyed in reverse order, so the window goes while the service and the clock
// behind it still exist. Keep the clock first: the service and the environment hold pointers to
// it.
struct OverlayFixture : ::testing::Test {
    ManualClock clock;
    NotificationService service{&clock};
    TaskEnvironment env{&clock, &service};
    QMainWindow window;
    NotificationLayerHost* host = nullptr;
    int historyOpened = 0;

    void SetUp() override {
        window.resize(1000, 700);
        host = new NotificationLayerHost(&service, &window);
        // The opener just counts, which lets a test tell a click that opens the history from one
        // that merely closes a card.
        service.setHistoryOpener([this] { ++historyOpened; });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The callback goes through the service, so acting on the card ends in the counter set up
    // above.
    std::shared_ptr<BaseNotification> result(const QString& message) {
        return std::make_shared<SuccessNotification>(
            true, message, QStringLiteral("Task successfully completed"), [this] { service.openHistory(); });
    }
};
} // namespace

TEST_F(OverlayFixture, ResultCardsStackInPostingOrderAndTheLayerGoesWithTheLast) {
    EXPECT_EQ(host->overlay(), nullptr);
    service.add(result(QStringLiteral("first")));
    clock.advance(1000);
    service.add(result(QStringLiteral("second")));
    clock.advance(1000);
    service.add(result(QStringLiteral("third")));
    QCoreApplication::processEvents();
    NotificationOverlay* overlay = host->overlay();
    ASSERT_NE(overlay, nullptr);
    ASSERT_EQ(overlay->cardCount(), 3);
    EXPECT_EQ(overlay->card(0)->messageText(), QStringLiteral("first"));
    EXPECT_EQ(overlay->card(2)->messageText(), QStringLiteral("third"));
    EXPECT_LT(overlay->card(0)->y(), overlay->card(1)->y());
    EXPECT_LT(overlay->card(1)->y(), overlay->card(2)->y());
    // Top-right corner, 32 pixels below the top.
    EXPECT_EQ(overlay->y(), 32);
    // QRect::right() is left + width - 1, so both sides must use it; comparing with width() would
    // be off by one.
    EXPECT_EQ(overlay->geometry().right(), window.rect().right());
    EXPECT_EQ(overlay->card(0)->card()->width(), 300);

    clock.advance(3000); // 5 s after the first: it fades
    // The second card was posted at 1 s and is 4 s old here, so it has not begun to fade.
    EXPECT_TRUE(overlay->card(0)->isFading());
    EXPECT_FALSE(overlay->card(1)->isFading());
    clock.advance(500); // 5.5 s after the first
    QCoreApplication::processEvents();
    ASSERT_EQ(overlay->cardCount(), 2);
    EXPECT_EQ(overlay->card(0)->messageText(), QStringLiteral("second"));
    // The clock now reads 7.5 s: the second card is 6.5 s old and the third, posted at 2 s,
    // exactly 5.5 s, so both go in this one jump.
    clock.advance(2000);
    QCoreApplication::processEvents();
    EXPECT_EQ(host->overlay(), nullptr);
    EXPECT_TRUE(service.notifications().isEmpty());
}

TEST_F(OverlayFixture, ClickingAResultCardOpensTheHistoryAndRemovesIt) {
    service.add(result(QStringLiteral("done")));
    QCoreApplication::processEvents();
    NotificationCard* card = host->overlay()->card(0);
    // The click point below is taken from the inner card's geometry, so the card must have stopped
    // moving first.
    spinUntil([&] { return card->card()->x() == NotificationCard::marginX; }, 2000); // slid in
    QTest::mouseClick(card, Qt::LeftButton, {}, card->card()->geometry().center());
    EXPECT_EQ(historyOpened, 1);
    EXPECT_TRUE(service.notifications().isEmpty());
}

TEST_F(OverlayFixture, CloseButtonRemovesOnlyThatCard) {
    service.add(result(QStringLiteral("a")));
    service.add(std::make_shared<ErrorNotification>(true, QStringLiteral("b"), std::nullopt));
    QCoreApplication::processEvents();
    auto* overlay = host->overlay();
    ASSERT_EQ(overlay->cardCount(), 2);
    // The error was posted with nullopt as its last argument, and the card shows that as an empty
    // title.
    EXPECT_EQ(overlay->card(1)->titleText(), QString());
    EXPECT_EQ(overlay->card(0)->closeButton()->accessibleName(), QStringLiteral("Close"));
    overlay->card(0)->closeButton()->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(overlay->cardCount(), 1);
    EXPECT_EQ(overlay->card(0)->messageText(), QStringLiteral("b"));
    // Closing a card must not count as clicking it.
    EXPECT_EQ(historyOpened, 0);
}

TEST_F(OverlayFixture, ProcessingCardShowsWaitingThenItsBar) {
    TaskQueue tasks{TaskQueue::Options{.environment = env}};
    auto a = fakeMiner("10.0.0.1", 1, true);
    auto b = fakeMiner("10.0.0.2", 1, true);
    // A command task created but not started yet: it waits in the queue.
    auto task = makeTask<CommandTask>(env, MinersMap{{a->ip(), a}, {b->ip(), b}},
                                      MinerCommand::plain(CommandKind::reboot));
    QCoreApplication::processEvents();
    ASSERT_NE(host->overlay(), nullptr);
    NotificationCard* card = host->overlay()->card(0);
    EXPECT_EQ(card->messageText(), QStringLiteral("Processing Reboot"));
    EXPECT_TRUE(card->showsWaiting());
    auto done = track(task->start());
    ASSERT_TRUE(waitFor(done));
    task->dispose(); // as the queue does after a normal end
    clock.advance(1);
    QCoreApplication::processEvents();
    // The processing card went; the result card stays its 5.5 s.
    ASSERT_NE(host->overlay(), nullptr);
    // A count of one proves the processing card went; the title below proves which card stayed.
    ASSERT_EQ(host->overlay()->cardCount(), 1);
    EXPECT_EQ(host->overlay()->card(0)->titleText(), QStringLiteral("Task successfully completed"));
}

// The colours once carried by the core's cards: each kind keeps its look on screen.
TEST(CardLookTest, EachKindKeepsItsColours) {
    // Colours are written as 0xAARRGGBB, the layout QColor::rgba() returns, so the leading FF
    // means opaque.
    struct Case {
        NotificationKind kind;
        quint32 background;
        quint32 foreground;
    };
    const std::vector<Case> cases = {
        {NotificationKind::error, 0xFFF44336, 0xFFFFFFFF},
        {NotificationKind::success, 0xFF8BC34A, 0xFFFFFFFF},
        {NotificationKind::warning, 0xFFFFD740, 0xFF000000},
        {NotificationKind::information, 0xFFECEFF1, 0xFF546E7A},
        {NotificationKind::taskProcessing, 0xFFECEFF1, 0xFF546E7A},
        {NotificationKind::taskDetailedProcessing, 0xFFECEFF1, 0xFF546E7A},
    };
    for (const auto& c : cases) {
        // Names the failing row by the kind's number, since the checks are the same for each row.
        SCOPED_TRACE(static_cast<int>(c.kind));
        const CardLook look = cardLook(c.kind);
        EXPECT_EQ(look.background.rgba(), c.background);
        EXPECT_EQ(look.foreground.rgba(), c.foreground);
    }
}

// The operator's cancel of a command, from its processing card and from the task history, and a
// busy miner's row in the fleet table.

#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "gui/component/cancel_task_prompt.h"
#include "gui/fleet_table/fleet_table_columns.h"
#include "gui/notifications/notification_overlay.h"
#include "gui/task_history/running_commands_panel.h"
#include "gui/task_history/task_history_screen.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Exercises cancelling through the real widgets: a click on a cancel button opens the question,
// the answer goes to the queue, and the cards or history rows are read back. The fixture joins a
// task queue, a notification service and its overlay to one window. Its fake miners are held, so a
// command stays in progress until releaseAll() and the state between cancelling and finishing can
// be observed. Time comes from a manual clock that the tests move themselves. The last test needs
// none of this and checks cell texts from miner snapshots directly.
struct CancelFixture : ::testing::Test {
    // The clock comes first because the notification service and the environment keep its address.
    // The window is declared after the queue and the service, so it is destroyed before them.
    ManualClock clock;
    NotificationService cards{&clock};
    TaskEnvironment env{&clock, &cards};
    std::unique_ptr<TaskQueue> queue;
    QMainWindow window;
    NotificationLayerHost* host = nullptr;
    std::vector<std::shared_ptr<FakeMiner>> fakes;

    void SetUp() override {
        TaskQueue::Options options;
        options.environment = env;
        queue = std::make_unique<TaskQueue>(options);
        window.resize(1000, 700);
        host = new NotificationLayerHost(&cards, &window);
        // The service only passes on the wish to cancel; this callback supplies the window and the
        // queue that the question needs. It captures the fixture, so it must not be called after
        // the fixture is gone.
        cards.setCancelRequester([this](const std::shared_ptr<BaseNotifiableTask>& task) {
            CancelTaskPrompt::ask(&window, queue.get(), task);
        });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Runs even when an ASSERT has ended a test early, so miners may still be held here. Letting
    // them go, moving the clock and delivering events allows unfinished work to end while the
    // queue and window still exist.
    void TearDown() override {
        for (const auto& miner : fakes) {
            miner->held = false;
            miner->release();
        }
        clock.advance(10'000);
        QCoreApplication::processEvents();
    }

    MinersMap heldMiners(int count, int subnet) {
        MinersMap map;
        for (int i = 1; i <= count; ++i) {
            auto miner = std::make_shared<FakeMiner>(QStringLiteral("127.0.%1.%2").arg(subnet).arg(i));
            miner->held = true;
            fakes.push_back(miner);
            map.insert(miner->ip(), miner);
        }
        return map;
    }
    void releaseAll() {
        for (const auto& miner : fakes) {
            miner->held = false;
            miner->release();
        }
    }

    // Delivers pending events first, so the overlay reflects the latest change. The text must
    // match exactly, the first match wins, and null means there is no overlay or no such card.
    // Look a card up again after its task changes state instead of relying on an old pointer.
    NotificationCard* cardWithMessage(const QString& message) const {
        QCoreApplication::processEvents();
        NotificationOverlay* overlay = host->overlay();
        for (int i = 0; overlay && i < overlay->cardCount(); ++i) {
            if (overlay->card(i)->messageText() == message)
                return overlay->card(i);
        }
        return nullptr;
    }

    // The open cancel question, if any.
    static QMessageBox* prompt() {
        QCoreApplication::processEvents();
        // The question is a window of its own, so it is searched for among the top-level widgets.
        // A box that has been closed but not yet deleted is skipped by the visibility check.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->isVisible() && box->objectName() == QLatin1String("cancelTaskPrompt"))
                return box;
        }
        return nullptr;
    }
    // Needs a non-null box. It returns right after the click because the answer may close and
    // delete the box, which makes its button list unusable. A missing button fails the test
    // without stopping it.
    static void answer(QMessageBox* box, const QString& text) {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) {
                button->click();
                QCoreApplication::processEvents();
                return;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
    }
};

// The processing card offers "Cancel"; it asks once, "Keep running" leaves the command alone and
// "Cancel task" cancels it: the card says so until the uploads under way have finished.
TEST_F(CancelFixture, TheProcessingCardCancelsAfterAskingOnce) {
    auto pending = track(queue->command(heldMiners(4, 1), MinerCommand::updateFirmware(nullptr, 1)));
    NotificationCard* card = cardWithMessage(QStringLiteral("Processing Update firmware"));
    ASSERT_NE(card, nullptr);
    ASSERT_NE(card->cancelButton(), nullptr);
    EXPECT_EQ(card->cancelButton()->accessibleName(), QStringLiteral("Cancel Update firmware"));

    card->cancelButton()->click();
    QMessageBox* box = prompt();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), CancelTaskPrompt::question(QStringLiteral("Update firmware")));
    answer(box, CancelTaskPrompt::keepText);
    EXPECT_FALSE(queue->runningCommand()->task->isCancelled());
    EXPECT_EQ(prompt(), nullptr);

    card->cancelButton()->click();
    answer(prompt(), CancelTaskPrompt::confirmText);
    ASSERT_TRUE(queue->runningCommand());
    EXPECT_TRUE(queue->runningCommand()->task->isCancelled());
    card = cardWithMessage(QStringLiteral("Processing Update firmware"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->cancelButton(), nullptr);
    EXPECT_TRUE(card->showsCancelling());

    releaseAll();
    ASSERT_TRUE(pending.isCompleted());
    clock.advance(1);
    EXPECT_EQ(cardWithMessage(QStringLiteral("Processing Update firmware")), nullptr);
    EXPECT_NE(cardWithMessage(QStringLiteral("Update firmware task where completed with errors\nSuccess: 1\n"
                                             "Errors: 3\nError rate: 75%")),
              nullptr);
}

// The task history lists the running and the waiting commands; cancelling the waiting one from
// there ends it at once, and its history entry says it was cancelled and lists every miner.
TEST_F(CancelFixture, TheHistoryListsCommandsInProgressAndCancelsAWaitingOne) {
    auto running = track(queue->command(heldMiners(1, 2), MinerCommand::plain(CommandKind::reboot)));
    auto waiting = track(queue->command(heldMiners(2, 3), MinerCommand::plain(CommandKind::stop)));
    TaskHistoryScreen screen(queue.get());
    RunningCommandsPanel* panel = screen.runningCommands();
    ASSERT_EQ(panel->rowCount(), 2);
    EXPECT_EQ(panel->rowText(0), QStringLiteral("Reboot: Running"));
    EXPECT_EQ(panel->rowText(1), QStringLiteral("Stop: Waiting"));

    panel->cancelButton(1)->click();
    answer(prompt(), CancelTaskPrompt::confirmText);
    ASSERT_TRUE(waiting.isCompleted());
    EXPECT_FALSE(running.isCompleted());
    QCoreApplication::processEvents();
    ASSERT_EQ(panel->rowCount(), 1);
    EXPECT_EQ(panel->rowText(0), QStringLiteral("Reboot: Running"));
    ASSERT_EQ(screen.entryCount(), 1);
    QWidget* entry = screen.entry(0);
    ASSERT_NE(entry->findChild<QLabel*>(QStringLiteral("taskCancelled")), nullptr);
    EXPECT_EQ(entry->findChild<QLabel*>(QStringLiteral("taskErrors"))->text(),
              QStringLiteral("127.0.3.1: Not sent: cancelled\n127.0.3.2: Not sent: cancelled"));

    // Cancelling the running one shows it as cancelling until its exchange has finished.
    panel->cancelButton(0)->click();
    answer(prompt(), CancelTaskPrompt::confirmText);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->rowText(0), QStringLiteral("Reboot: Cancelling"));
    EXPECT_EQ(panel->cancelButton(0), nullptr);
    releaseAll();
    ASSERT_TRUE(running.isCompleted());
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->rowCount(), 0);
    EXPECT_TRUE(panel->isHidden());
}

// A miner a running command holds says so in its row; others read as before.
TEST(FleetTableBusyRow, AddressCellShowsWhatTheCommandDoes) {
    // Picks the address column by position, so this index has to follow if the columns are
    // reordered.
    const auto& ipColumn = fleetTableColumns().at(1);
    auto miner = fakeMiner(QStringLiteral("127.0.4.1"), 90, true);
    EXPECT_EQ(ipColumn.cellBuilder(MinerSnapshot::of(*miner), Qt::DisplayRole).toString(),
              QStringLiteral("127.0.4.1"));
    miner->setBusy(QStringLiteral("updating firmware…"));
    // A new snapshot is taken after setBusy(), because the cell is built from the snapshot and not
    // from the miner.
    const auto busy = MinerSnapshot::of(*miner);
    EXPECT_EQ(ipColumn.cellBuilder(busy, Qt::DisplayRole).toString(),
              QStringLiteral("127.0.4.1 · updating firmware…"));
    // The tooltip starts the same busy text with a capital letter and puts it on a line above the
    // usual hint.
    EXPECT_EQ(ipColumn.cellBuilder(busy, Qt::ToolTipRole).toString(),
              QStringLiteral("Updating firmware…\nOpen the miner's web interface"));
}

} // namespace

// Renders the screens and overlays the operator sees, into tests/artifacts/ of the build
// directory, so they can be looked at; checks that each one draws at a sensible size.

#include "core/net/worker_pool.h"
#include "core/storage/range_list.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "gui/app_info/app_info_screen.h"
#include "gui/component/drawer_menu.h"
#include "gui/component/orderable_table.h"
#include "gui/dialog/unlock_dialog.h"
#include "gui/fleet_table/fleet_search_bar.h"
#include "gui/fleet_table/fleet_table.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "gui/main/main_window.h"
#include "gui/notifications/notification_overlay.h"
#include "gui/task_history/task_history_screen.h"
#include "gui/theme/app_style.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {
// Puts the application into a series of known states and saves a picture of each. The Gallery
// fixture builds the services, hands them to a shown main window and waits until a made-up fleet
// has been published to the table. Each test then opens a screen, overlay or dialog, or sets a
// filter, and calls save(), which lets pending events run before grabbing the widget. Apart from
// the width checks on the search field, a picture is only tested for being wider than 200 pixels
// and written to disk; its look is left to a human eye.
QString artifact(const QString& name) {
    const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("artifacts"));
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

void save(QWidget* widget, const QString& name) {
    QCoreApplication::processEvents();
    const QPixmap shot = widget->grab();
    EXPECT_GT(shot.width(), 200);
    EXPECT_TRUE(shot.save(artifact(name)));
}

// Member order matters: the window, the environment, the fleet state and the queue are given
// pointers to members declared above them. Members are destroyed in reverse order, so the window
// goes first, while the services it uses still exist.
struct Gallery : ::testing::Test {
    NotificationService cards;
    TaskEnvironment env{nullptr, &cards};
    WorkerPool pool{WorkerPool::Options{2, 10'000}};
    FleetTableState miners{&pool};
    RangeList rangeList;
    TaskQueue tasks{TaskQueue::Options{.environment = env}};
    std::unique_ptr<MainWindow> window;

    void SetUp() override {
        applyAppTheme(*qApp);
        MainScreenServices services;
        services.miners = &miners;
        services.rangeList = &rangeList;
        services.tasks = &tasks;
        window = std::make_unique<MainWindow>(std::move(services), cards);
        window->resize(1280, 760);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        rangeList.addRange(QStringLiteral("10.0.0.1-10.0.1.250"), IpRangeInfo::create(true, {}));
        rangeList.addRange(QStringLiteral("10.8.0.1-10.8.0.40"), IpRangeInfo::create(true, {}));
        MinersMap map = fakeFleet(40, [](int i) { return 80.0 + i * 1.7; });
        int i = 0;
        for (const auto& miner : map) {
            // Positions 4, 13, 22 and 31 of the 40 get a count, by (i % 6) + 1: 5, 2, 5 and 2. The
            // others stay at 0, so the table shows both kinds of row.
            miner->setNotRespondingCount(i % 9 == 4 ? (i % 6) + 1 : 0);
            // Every fourth miner, starting at position 0, reports itself unlocked. The cast relies
            // on fakeFleet() putting nothing but FakeMiner objects into the map.
            static_cast<FakeMiner*>(miner.get())->reported.unlocked = i % 4 == 0;
            ++i;
        }
        // Read the generation before handing over the list. Read afterwards, it could already
        // include the new list, and the wait would then look for a publication that never comes.
        const auto before = miners.publishedGeneration();
        miners.setMinersList(map);
        ASSERT_TRUE(spinUntil([&] { return miners.publishedGeneration() > before; }));
    }
};
} // namespace

TEST_F(Gallery, MainWindowWithCards) {
    auto good = fakeMiner("10.0.0.1", 1, true);
    auto bad = fakeMiner("10.0.0.2", 1, true);
    bad->failures.insert(QStringLiteral("reboot"), QStringLiteral("Connection refused"));
    ASSERT_TRUE(waitFor(track(
        tasks.command({{good->ip(), good}, {bad->ip(), bad}}, MinerCommand::plain(CommandKind::reboot)))));
    cards.add(std::make_shared<ErrorNotification>(true, QStringLiteral("The range list could not be saved"),
                                                  QStringLiteral("Storage problem")));
    auto waiting = makeTask<CommandTask>(env, MinersMap{{good->ip(), good}, {bad->ip(), bad}},
                                         MinerCommand::plain(CommandKind::reboot));
    QTest::qWait(300); // the cards slide in
    save(window.get(), QStringLiteral("gallery_cards.png"));
    waiting.reset();
}

TEST_F(Gallery, ColumnConfiguration) {
    window->mainScreen()->minersList()->table()->openConfigurationOverlay();
    save(window.get(), QStringLiteral("gallery_columns.png"));
}

TEST_F(Gallery, UnlockDialogs) {
    auto* dialog = dialogUnlock(window.get(), {});
    save(dialog, QStringLiteral("gallery_unlock_password.png"));
    // The same dialog is grabbed twice, before and after this switch, so the password picture has
    // to be saved first.
    dialog->useApiKeyButton()->click();
    save(dialog, QStringLiteral("gallery_unlock_api_key.png"));
    dialog->reject();
    auto* notice = dialogNoneUnlocked(window.get());
    save(notice, QStringLiteral("gallery_none_unlocked.png"));
    notice->accept();
}

TEST_F(Gallery, HistoryAboutAndDrawer) {
    auto good = fakeMiner("10.0.0.1", 1, true);
    auto bad = fakeMiner("10.0.0.2", 1, true);
    bad->failures.insert(QStringLiteral("reboot"), QStringLiteral("Connection refused"));
    ASSERT_TRUE(
        waitFor(track(tasks.command({{good->ip(), good}}, MinerCommand::plain(CommandKind::reboot)))));
    ASSERT_TRUE(waitFor(track(
        tasks.command({{good->ip(), good}, {bad->ip(), bad}}, MinerCommand::plain(CommandKind::reboot)))));
    cards.notifications(); // the result cards are not part of this picture
    while (!cards.notifications().isEmpty())
        cards.removeNotification(cards.notifications().first());
    window->openTaskHistory();
    save(window.get(), QStringLiteral("gallery_history.png"));
    window->navigation()->pop();
    window->openAbout();
    save(window.get(), QStringLiteral("gallery_about.png"));
    window->navigation()->pop();
    window->drawer()->open();
    QTest::qWait(400);
    save(window.get(), QStringLiteral("gallery_drawer.png"));
}

TEST_F(Gallery, MainScreenWithTotalsAndAFilter) {
    MinerFilter filter;
    filter.query = QStringLiteral("10.0.0.1");
    filter.quick = QuickFilterEnum::belowMedian;
    filter.belowMedianPercent = 5;
    // Taken before the filter is set, for the same reason as in SetUp(): the wait needs a starting
    // point that does not yet include the filtered result.
    const auto before = miners.publishedGeneration();
    window->mainScreen()->searchBar()->setFilter(filter);
    ASSERT_TRUE(spinUntil([&] { return miners.publishedGeneration() > before; }));
    save(window.get(), QStringLiteral("gallery_main_filter.png"));
    // The search field is as wide as its hint needs, not the rest of the row.
    QLineEdit* field = window->mainScreen()->searchBar()->searchField();
    // The hint's own text width is the lower limit, so it is never cut off, and 120 pixels more is
    // the upper limit, which leaves room for the field's margins and decorations.
    EXPECT_LE(field->width(), field->fontMetrics().horizontalAdvance(field->placeholderText()) + 120);
    EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(field->placeholderText()));
    filter.query.clear();
    filter.quick = QuickFilterEnum::all;
    window->mainScreen()->searchBar()->setFilter(filter);
    // The count still starts from the value read before the first filter. If that was 7, the first
    // wait ended at 8 or later, and this one needs at least 9, so the first filter's single
    // publication cannot satisfy it.
    ASSERT_TRUE(spinUntil([&] { return miners.publishedGeneration() > before + 1; }));
    save(window.get(), QStringLiteral("gallery_main_all.png"));
}

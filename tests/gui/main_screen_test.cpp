#include "core/net/worker_pool.h"
#include "core/storage/range_list.h"
#include "core/work/fleet.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "gui/app_info/app_info_screen.h"
#include "gui/app_info/constants.h"
#include "gui/component/drawer_menu.h"
#include "gui/component/navigation.h"
#include "gui/component/orderable_table.h"
#include "gui/dialog/unlock_dialog.h"
#include "gui/fleet_table/fleet_empty_view.h"
#include "gui/fleet_table/fleet_search_bar.h"
#include "gui/fleet_table/fleet_table.h"
#include "gui/fleet_table/fleet_table_columns.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "gui/fleet_table/fleet_totals_bar.h"
#include "gui/main/ip_ranges_info.h"
#include "gui/main/main_window.h"
#include "gui/main/unlock_counter.h"
#include "gui/task_history/task_history_screen.h"
#include "gui/task_history/tasks_progress.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// Written by RecordingFleet and read by the tests; the fixture owns it, so a test can look at the
// counts without going through the Fleet interface.
struct FleetCalls {
    int stops = 0;
    int starts = 0;
    int rediscovers = 0;
    struct Unlock {
        // An empty optional means that no credential was passed on, which the unlock tests tell
        // apart from a string that was.
        std::optional<QString> apiKey;
        std::optional<QString> password;
        bool skipUnlocked;
    };
    QList<Unlock> unlocks;
};

// Records what the screen asks of discovery and polling, and starts nothing.
class RecordingFleet : public Fleet {
public:
    // The calls are held by reference, so the FleetCalls object must outlive the fleet.
    RecordingFleet(TaskQueue* queue, FleetCalls& calls) : Fleet(queue), calls_(calls) {}
    void stopPeriodicalUpdates() override { ++calls_.stops; }
    void startPeriodicalUpdates(int, qint64) override { ++calls_.starts; }
    QCoro::Task<void> discoverMiners(bool cleanCache) override {
        // Only a discovery that also cleans the cache counts as a rediscovery; a plain one leaves
        // the counter as it is.
        if (cleanCache)
            ++calls_.rediscovers;
        // This makes the body a coroutine. Nothing is awaited before it, so the returned task is
        // already finished when the caller gets it.
        co_return;
    }
    QCoro::Task<void> unlockMiners(std::optional<QString> apiKey, std::optional<QString> password,
                                   bool skipUnlocked) override {
        calls_.unlocks.append({apiKey, password, skipUnlocked});
        co_return;
    }

private:
    FleetCalls& calls_;
};

struct MainScreenFixture : ::testing::Test {
    ManualClock clock;
    NotificationService cards{&clock};
    TaskEnvironment env{&clock, &cards};
    WorkerPool pool{WorkerPool::Options{2, 10'000, &clock}};
    FleetTableState miners{&pool};
    RangeList rangeList;
    TaskQueue tasks{TaskQueue::Options{.environment = env}};
    FleetCalls calls;
    RecordingFleet fleet{&tasks, calls};
    std::unique_ptr<MainWindow> window;
    std::optional<bool> keptQuietUnlock;

    void SetUp() override {
        MainScreenServices services;
        services.keepQuietUnlock = [this](bool on) { keptQuietUnlock = on; };
        services.miners = &miners;
        services.rangeList = &rangeList;
        services.tasks = &tasks;
        services.fleet = &fleet;
        services.clock = &clock;
        window = std::make_unique<MainWindow>(std::move(services), cards);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    MainScreen* screen() const { return window->mainScreen(); }

    // Hands the miners to the table state and returns once they are published. The generation is
    // read before the list is set; read afterwards, a quick publication could already be included
    // and the wait would run out.
    void publish(const MinersMap& map) {
        const auto before = miners.publishedGeneration();
        miners.setMinersList(map);
        ASSERT_TRUE(spinUntil([&] { return miners.publishedGeneration() > before; }));
    }

    // Waits up to three seconds for a visible top-level widget of type T and returns it, or null
    // when none appears, so callers assert on the result before using it.
    template <typename T> T* openDialog() {
        T* found = nullptr;
        spinUntil(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    // A dialog that was closed can still exist as a hidden widget, so visibility
                    // is checked as well as type.
                    if (auto* d = qobject_cast<T*>(w); d && d->isVisible())
                        found = d;
                }
                return found != nullptr;
            },
            3000);
        return found;
    }
};
} // namespace

TEST_F(MainScreenFixture, ShowsTheTitleAndAnEmptyRangeLine) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vantorq Toolkit"));
    EXPECT_EQ(screen()->appBar()->title(), QStringLiteral("Vantorq Toolkit"));
    EXPECT_EQ(screen()->ipRangesInfo()->rangesText(), QString());
    EXPECT_FALSE(screen()->unlockCounter()->showsLocked());
    EXPECT_FALSE(screen()->unlockCounter()->showsUnlocked());
}

TEST_F(MainScreenFixture, RangeLineJoinsTheEnabledRangesWithFiveSpaces) {
    rangeList.addRange(QStringLiteral("10.0.0.1-10.0.0.20"), IpRangeInfo::create(true, {}));
    // The disabled range stands between the two enabled ones, so the expected text also proves
    // that skipping it leaves no second separator behind.
    rangeList.addRange(QStringLiteral("10.1.0.1-10.1.0.20"), IpRangeInfo::create(false, {}));
    rangeList.addRange(QStringLiteral("10.2.0.1"), IpRangeInfo::create(true, {}));
    EXPECT_EQ(screen()->ipRangesInfo()->rangesText(), QStringLiteral("10.0.0.1-10.0.0.20     10.2.0.1"));
}

TEST_F(MainScreenFixture, CounterWithTenLockedMinersShowsOnlyTheClosedLock) {
    publish(fakeFleet(10, [](int) { return 1.0; }));
    EXPECT_TRUE(screen()->unlockCounter()->showsLocked());
    EXPECT_EQ(screen()->unlockCounter()->lockedText(), QStringLiteral("10"));
    EXPECT_FALSE(screen()->unlockCounter()->showsUnlocked());

    MinersMap map = fakeFleet(4, [](int) { return 1.0; });
    // The map hands out base pointers, and the cast is unchecked: it holds because fakeFleet fills
    // the map with FakeMiner objects. The reading is changed before publishing, so the counter
    // sees one unlocked miner of four, hence 3 and 1. The new map replaces the ten miners instead
    // of adding to them.
    static_cast<FakeMiner*>(map.first().get())->reported.unlocked = true;
    publish(map);
    EXPECT_EQ(screen()->unlockCounter()->lockedText(), QStringLiteral("3"));
    EXPECT_EQ(screen()->unlockCounter()->unlockedText(), QStringLiteral("1"));
    EXPECT_TRUE(screen()->unlockCounter()->showsUnlocked());
}

TEST_F(MainScreenFixture, TotalsBarSumsUpTheShownMinersAndBreaksThemDownByModel) {
    EXPECT_TRUE(screen()->totalsBar()->text().startsWith(QStringLiteral("Shown 0")));
    // With no miner shown there is nothing to break down, so the button is disabled.
    EXPECT_FALSE(screen()->totalsBar()->byModelButton()->isEnabled());
    // The hash rates are 10, 20, 30 and 40 for the indexes 0 to 3.
    MinersMap map = fakeFleet(4, [](int i) { return 10.0 * (i + 1); });
    auto reported = [&](int i) -> MinerReadings& {
        return static_cast<FakeMiner*>(map.values()[i].get())->reported;
    };
    for (int i = 0; i < 4; ++i) {
        reported(i).hashrateMeasure = HrMeasureEnum::tHs;
        reported(i).power = 1000;
    }
    reported(0).model = QStringLiteral("S19");
    // This miner counts as silent below, which keeps its hash rate and power out of the sums
    // although both are set.
    reported(1).notRespondingCount = 2;
    map.values()[1]->setNotRespondingCount(2);
    reported(2).unlocked = true;
    publish(map);
    // Index 1 is silent, so the sums cover the other three: 10 + 30 + 40 = 80 TH/s and 3 x 1000 W
    // = 3 kW, which gives 3000 / 80 = 37.5 J/TH. Locked still includes the silent miner: four less
    // the one unlocked is 3.
    EXPECT_EQ(screen()->totalsBar()->text(),
              QStringLiteral("Shown 4  \u00B7  Answering 3  \u00B7  Silent 1  \u00B7  Locked 3  \u00B7  "
                             "Unlocked 1  \u00B7  Hash rate 80.00 TH/s  \u00B7  Power 3.00 kW  \u00B7  "
                             "Efficiency 37.5 J/TH"));
    QTableWidget* byModel = screen()->totalsBar()->openByModel();
    ASSERT_NE(byModel, nullptr);
    ASSERT_EQ(byModel->rowCount(), 3);
    EXPECT_EQ(byModel->item(0, 0)->text(), QStringLiteral("L7"));
    EXPECT_EQ(byModel->item(0, 1)->text(), QStringLiteral("2"));
    EXPECT_EQ(byModel->item(0, 3)->text(), QStringLiteral("1"));
    // Of the two L7 miners one is the silent one with 20 TH/s, so the row shows only the 40 of the
    // other.
    EXPECT_EQ(byModel->item(0, 4)->text(), QStringLiteral("40.00 TH/s"));
    EXPECT_EQ(byModel->item(1, 0)->text(), QStringLiteral("S19"));
    EXPECT_EQ(byModel->item(2, 0)->text(), QStringLiteral("S19j Pro"));
    // The open table follows the next refresh.
    publish(fakeFleet(1, [](int) { return 1.0; }));
    EXPECT_EQ(byModel->rowCount(), 1);
    byModel->window()->close();
}

TEST_F(MainScreenFixture, TypedSearchNarrowsTableAndTotalsAndKeepsTheSelectedMiner) {
    publish(fakeFleet(6, [](int i) { return 10.0 + i; }));
    QTableView* view = screen()->minersList()->table()->view();
    ASSERT_EQ(view->model()->rowCount(), 6);
    view->selectRow(2);
    ASSERT_EQ(view->model()->index(2, 1).data().toString(), QStringLiteral("10.0.0.3"));

    // Taken before the text changes, for the same reason as in publish().
    const auto before = miners.publishedGeneration();
    screen()->searchBar()->searchField()->setText(QStringLiteral("10.0.0.2-4"));
    // A newer generation alone could stem from something other than the search, so the published
    // state must also carry the typed query.
    ASSERT_TRUE(spinUntil([&] {
        return miners.publishedGeneration() > before &&
               miners.state().filter.query == QStringLiteral("10.0.0.2-4");
    }));
    // The range keeps the addresses ending in 2, 3 and 4. The selected miner thereby moves from
    // row 2 to row 1, so a selection kept by row number would now point at 10.0.0.4.
    ASSERT_EQ(view->model()->rowCount(), 3);
    EXPECT_TRUE(screen()->minersList()->showsTable());
    EXPECT_TRUE(screen()->totalsBar()->text().startsWith(QStringLiteral("Shown 3 of 6")));
    // The selected miner is still selected, now on the second row.
    const QModelIndexList selected = view->selectionModel()->selectedRows(1);
    // selectedRows(1) returns the index in column 1, the address, for each selected row.
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().data().toString(), QStringLiteral("10.0.0.3"));

    // A search that keeps nothing shows the empty table, not the discovery view.
    screen()->searchBar()->searchField()->setText(QStringLiteral("no such miner"));
    ASSERT_TRUE(spinUntil([&] { return view->model()->rowCount() == 0; }));
    EXPECT_TRUE(screen()->minersList()->showsTable());
    // The lock counter still counts the whole fleet.
    EXPECT_EQ(screen()->unlockCounter()->lockedText(), QStringLiteral("6"));
}

TEST_F(MainScreenFixture, ExportWritesTheShownRowsAndColumnsInTheirOrderAndCopyTheSelection) {
    publish(fakeFleet(5, [](int i) { return 10.0 + i; }));
    miners.setComparator(MinerComparators::hashrateDescComparator);
    screen()->searchBar()->searchField()->setText(QStringLiteral("10.0.0.2-4"));
    ASSERT_TRUE(spinUntil([&] { return screen()->minersList()->shownRows().size() == 3; }));
    // Only address, hash rate and lock state, in that order.
    OrderableTable* table = screen()->minersList()->table();
    // Settings name a column by its place in fleetTableFields(), so the tests look it up instead
    // of relying on fixed numbers.
    const auto column = [](MinerFieldEnum field) { return int(fleetTableFields().indexOf(field)); };
    OrderableTableSettings settings = {{column(MinerFieldEnum::ip), true},
                                       {column(MinerFieldEnum::hashrate), true},
                                       {column(MinerFieldEnum::lockState), true}};
    // The remaining fields are added as hidden, so that the settings name each column once.
    for (int i = 0; i < fleetTableFields().size(); ++i) {
        if (i != column(MinerFieldEnum::ip) && i != column(MinerFieldEnum::hashrate) &&
            i != column(MinerFieldEnum::lockState))
            settings.append({i, false});
    }
    table->publishSettings(settings);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shown.csv"));
    ASSERT_EQ(screen()->minersList()->exportTo(path), std::nullopt);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("\xEF\xBB\xBFIP,Hashrate (TH/s),Lock state\r\n10.0.0.4,13,Locked\r\n"
                                         "10.0.0.3,12,Locked\r\n10.0.0.2,11,Locked\r\n"));

    // Copy takes the selected rows in table order, as shown.
    QTableView* view = table->view();
    // The bottom row is selected before the top one, so copying in order of selection would give
    // the lines the other way round.
    view->selectionModel()->select(view->model()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->select(view->model()->index(0, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    screen()->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("10.0.0.4\t13.00 TH/s\tLocked\n10.0.0.2\t11.00 TH/s\tLocked\n"));
    EXPECT_EQ(screen()->reportLabel()->text(), QStringLiteral("Copied 2 rows"));
}

TEST_F(MainScreenFixture, FirstScreenSaysWhatToDoUntilMinersAreFound) {
    FleetEmptyView* empty = screen()->minersList()->emptyView();
    EXPECT_FALSE(screen()->minersList()->showsTable());
    EXPECT_EQ(empty->guidance(),
              QStringLiteral("No IP range to scan yet: add the ranges of your miners on the scanner page."));
    ASSERT_TRUE(empty->scannerButton()->isVisibleTo(window.get()));

    rangeList.addRange(QStringLiteral("10.0.0.0/24"), IpRangeInfo::create(false, {}));
    EXPECT_EQ(empty->guidance(),
              QStringLiteral("No IP range is enabled: enable one on the scanner page to scan it."));
    rangeList.addRange(QStringLiteral("10.0.0.0/24"), IpRangeInfo::create(true, {}));
    rangeList.addRange(QStringLiteral("10.0.5.1"), IpRangeInfo::create(true, {}));
    EXPECT_EQ(empty->guidance(), QStringLiteral("Not scanned yet: 10.0.0.0/24, 10.0.5.1."));

    // While a discovery runs its progress shows instead; when it ends with nothing found, the line
    // says what was scanned and when.
    MinerProbes probes = MinerProbes::of({[](QString, MinerPtr) -> QCoro::Task<MinerPtr> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        co_return MinerPtr{};
    }});
    tasks.setProbes(probes);
    auto discovery =
        track(tasks.discoverMiners(AddressSequence::fromAddresses({QStringLiteral("10.0.5.1")}), {}, 10));
    ASSERT_TRUE(spinUntil([&] { return empty->showsDiscovery(); }));
    EXPECT_EQ(empty->guidance(), QString());
    ASSERT_TRUE(waitFor(discovery));
    ASSERT_TRUE(spinUntil([&] { return !empty->showsDiscovery(); }));
    EXPECT_TRUE(empty->guidance().startsWith(QStringLiteral("Scanned 10.0.0.0/24, 10.0.5.1 at ")));
    EXPECT_TRUE(empty->guidance().endsWith(QStringLiteral(": no miner answered.")));

    empty->scannerButton()->click();
    EXPECT_EQ(window->navigation()->top()->appBar()->title(), QStringLiteral("Search miners"));
}

TEST_F(MainScreenFixture, KeysSearchClearExportCopyAndRescan) {
    publish(fakeFleet(3, [](int i) { return 10.0 + i; }));
    QTableView* view = screen()->minersList()->table()->view();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(screen()->searchBar()->searchField()->hasFocus());
    QTest::keyClicks(screen()->searchBar()->searchField(), QStringLiteral("10.0.0.2"));
    // The requested filter changes at once with the typing, so no wait is needed here, unlike for
    // the rows.
    EXPECT_EQ(miners.filter().query, QStringLiteral("10.0.0.2"));
    QTest::keyClick(screen()->searchBar()->searchField(), Qt::Key_Escape);
    EXPECT_EQ(screen()->searchBar()->searchField()->text(), QString());
    EXPECT_EQ(miners.filter().query, QString());
    ASSERT_TRUE(spinUntil([&] { return view->model()->rowCount() == 3; }));

    view->setFocus();
    view->selectRow(1);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    // The default columns start with the lock state and then the address.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("Locked\t10.0.0.2\t")));
    EXPECT_EQ(screen()->reportLabel()->text(), QStringLiteral("Copied 1 rows"));

    QTest::keyClick(view, Qt::Key_F5);
    // The counter rises only for a discovery that cleans the cache, so F5 is shown to do the same
    // as the clean cache button.
    EXPECT_EQ(calls.rediscovers, 1);
    EXPECT_TRUE(screen()->cleanCacheButton()->toolTip().contains(QStringLiteral("F5")));
    EXPECT_TRUE(window->drawer()->keysLabel()->text().contains(QStringLiteral("Ctrl+E")));

    QTest::keyClick(view, Qt::Key_E, Qt::ControlModifier);
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // The dialog is looked up anew on each pass, as it may not exist yet when the key has been
        // handled.
        dialog = window->findChild<QFileDialog*>();
        return dialog && dialog->isVisible();
    }));
    // Rejecting closes the dialog without choosing a file.
    dialog->reject();
}

TEST_F(MainScreenFixture, CancelledUnlockStillUnlocksWithoutCredentialsAndResumesLater) {
    screen()->unlockButton()->click();
    auto* dialog = openDialog<UnlockDialog>();
    ASSERT_NE(dialog, nullptr);
    // The box is ticked and the dialog then cancelled, so the false expected below shows that
    // cancelling drops what was set in it.
    dialog->skipUnlockedBox()->setChecked(true);
    dialog->cancelButton()->click();
    EXPECT_EQ(calls.stops, 1);
    ASSERT_EQ(calls.unlocks.size(), 1);
    EXPECT_FALSE(calls.unlocks[0].apiKey.has_value());
    EXPECT_FALSE(calls.unlocks[0].password.has_value());
    EXPECT_FALSE(calls.unlocks[0].skipUnlocked);
    // Updates resume exactly 5000 ms after the unlock: not yet at 4999, and once at one more.
    clock.advance(4999);
    EXPECT_EQ(calls.starts, 0);
    clock.advance(1);
    EXPECT_EQ(calls.starts, 1);
}

TEST_F(MainScreenFixture, UnlockPassesTypedCredentialsWithBlankOnesAbsent) {
    screen()->unlockButton()->click();
    auto* dialog = openDialog<UnlockDialog>();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->passwordField(), QStringLiteral(" secret "));
    // Switching to the API key must not lose the password typed before.
    dialog->useApiKeyButton()->click();
    // Three spaces count as blank, so the key arrives as an absent value rather than as a string
    // of spaces.
    QTest::keyClicks(dialog->apiKeyField(), QStringLiteral("   "));
    dialog->okButton()->click();
    ASSERT_EQ(calls.unlocks.size(), 1);
    EXPECT_EQ(calls.unlocks[0].password, QStringLiteral(" secret ")); // not trimmed
    EXPECT_FALSE(calls.unlocks[0].apiKey.has_value());
    EXPECT_TRUE(calls.unlocks[0].skipUnlocked); // ticked at start
    // Uses the screen's own constant, while the cancel test spells out 5000 ms; a changed delay
    // would therefore fail there and not here.
    clock.advance(MainScreen::restartUpdatesAfterMs);
    EXPECT_EQ(calls.starts, 1);
}

// The unlock of miners found later is shown and switched where credentials are given; Cancel keeps
// the choice as it was.
TEST_F(MainScreenFixture, UnlockDialogSwitchesTheUnlockOfMinersFoundLater) {
    ASSERT_TRUE(tasks.quietUnlock());
    screen()->unlockButton()->click();
    auto* dialog = openDialog<UnlockDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->unlockNewMinersBox()->isChecked());
    dialog->unlockNewMinersBox()->setChecked(false);
    dialog->okButton()->click();
    EXPECT_FALSE(tasks.quietUnlock());
    EXPECT_EQ(keptQuietUnlock, false);

    keptQuietUnlock.reset();
    screen()->unlockButton()->click();
    dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        dialog = openDialog<UnlockDialog>();
        return dialog && !dialog->unlockNewMinersBox()->isChecked();
    })) << "opens with the choice made";
    dialog->unlockNewMinersBox()->setChecked(true);
    dialog->cancelButton()->click();
    EXPECT_FALSE(tasks.quietUnlock());
    EXPECT_FALSE(keptQuietUnlock.has_value());
}

TEST_F(MainScreenFixture, ConfigureWithoutUnlockedMinersShowsTheNoticeAndPushesNothing) {
    publish(fakeFleet(3, [](int) { return 1.0; }));
    screen()->configureButton()->click();
    auto* notice = openDialog<NoneUnlockedDialog>();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("No unlocked miners"));
    // Depth 1 is the main screen alone, so no page was opened behind the notice.
    EXPECT_EQ(window->navigation()->depth(), 1);
    notice->okButton()->click();

    MinersMap map = fakeFleet(3, [](int) { return 1.0; });
    // One unlocked miner of three is enough for the configuration page to open.
    static_cast<FakeMiner*>(map.first().get())->reported.unlocked = true;
    publish(map);
    screen()->configureButton()->click();
    EXPECT_EQ(window->navigation()->depth(), 2);
    EXPECT_EQ(window->navigation()->top()->appBar()->title(), QStringLiteral("Configure miners"));
}

TEST_F(MainScreenFixture, CleanCacheRediscoversAndSearchOpensTheScannerPage) {
    screen()->cleanCacheButton()->click();
    EXPECT_EQ(calls.rediscovers, 1);
    screen()->searchButton()->click();
    ASSERT_EQ(window->navigation()->depth(), 2);
    EXPECT_EQ(window->navigation()->top()->appBar()->title(), QStringLiteral("Search miners"));
    window->navigation()->pop();
    EXPECT_EQ(window->navigation()->depth(), 1);
}

TEST_F(MainScreenFixture, DrawerLeadsToTheAboutScreen) {
    screen()->menuButton()->click();
    EXPECT_TRUE(window->drawer()->isOpen());
    window->drawer()->aboutButton()->click();
    // Choosing an entry also closes the drawer, so the new page is not left covered by it.
    EXPECT_FALSE(window->drawer()->isOpen());
    // qobject_cast gives null for any other page, so the assertion also checks which page was
    // opened.
    auto* about = qobject_cast<AppInfoScreen*>(window->navigation()->top());
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->appBar()->title(), QStringLiteral("About application"));
    EXPECT_EQ(about->versionLine(), QStringLiteral("Version: ") + Constants::versionString());
    // The date differs from build to build, so only the label is compared, and the next check
    // makes sure that a real date was found.
    EXPECT_TRUE(about->buildDateLine().startsWith(QStringLiteral("Build date: ")));
    EXPECT_FALSE(about->buildDateLine().contains(QStringLiteral("unknown")));
}

TEST(AppInfo, FormatsVersionAndDates) {
    EXPECT_EQ(AppInfoScreen::formatDate(QDateTime(QDate(2023, 9, 1), QTime(14, 6))),
              QStringLiteral("September 1, 2023"));
    // The fraction .071831 has more digits than QTime can hold, so 71 ms are expected and the rest
    // is dropped.
    const QDateTime parsed = Constants::parseBuildDate(QStringLiteral("2023-09-01 14:06:16.071831Z"));
    ASSERT_TRUE(parsed.isValid());
    EXPECT_EQ(parsed.toUTC(), QDateTime(QDate(2023, 9, 1), QTime(14, 6, 16, 71), QTimeZone::utc()));
    // Without seconds the text is still accepted, and without a zone it counts as UTC: 07:04 stays
    // 07:04.
    EXPECT_EQ(Constants::parseBuildDate(QStringLiteral("2024-03-05 07:04")).toUTC().time(), QTime(7, 4));
    EXPECT_FALSE(Constants::parseBuildDate(QStringLiteral("yesterday")).isValid());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+ \\(build: \\d+\\)$"))
                    .match(Constants::versionString())
                    .hasMatch());
}

TEST_F(MainScreenFixture, TaskHistoryTooltipCountsTasksWithErrorsAndSkippedOnes) {
    auto good = fakeMiner("10.0.0.1", 1, true);
    auto bad = fakeMiner("10.0.0.2", 1, true);
    bad->failures.insert(QStringLiteral("reboot"), QStringLiteral("Connection refused"));
    ASSERT_TRUE(
        waitFor(track(tasks.command({{good->ip(), good}}, MinerCommand::plain(CommandKind::reboot)))));
    auto failing = track(
        tasks.command({{good->ip(), good}, {bad->ip(), bad}}, MinerCommand::plain(CommandKind::reboot)));
    ASSERT_TRUE(waitFor(failing));
    ASSERT_TRUE(waitFor(track(tasks.command({}, MinerCommand::plain(CommandKind::reboot)))));
    ASSERT_EQ(tasks.taskHistory().size(), 3);
    EXPECT_EQ(screen()->tasksProgress()->tooltipText(),
              QStringLiteral("Task history\n\nTotal: 3\nCompleted: 3\nHas errors: 1\nSkipped: 1"));
    EXPECT_TRUE(screen()->tasksProgress()->toolTip().contains(QStringLiteral("monospace")));
    EXPECT_EQ(screen()->tasksProgress()->accessibleName(), QStringLiteral("Task history"));

    screen()->tasksProgress()->click();
    auto* history = qobject_cast<TaskHistoryScreen*>(window->navigation()->top());
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->entryCount(), 3);
}

TEST_F(MainScreenFixture, EveryControlHasAnAccessibleName) {
    publish(fakeFleet(3, [](int) { return 1.0; }));
    screen()->unlockButton()->click();
    auto* dialog = openDialog<UnlockDialog>();
    ASSERT_NE(dialog, nullptr);
    QList<QWidget*> roots = {window.get(), dialog};
    // Opened before the search, so that the controls of the overlay exist when the children are
    // listed.
    screen()->minersList()->table()->openConfigurationOverlay();
    for (QWidget* root : roots) {
        // findChildren goes through all levels and includes hidden widgets, so controls on parts
        // not shown at the moment need a name too.
        for (auto* button : root->findChildren<QAbstractButton*>()) {
            // A button's own text serves as its name when no accessible name is set; a line edit
            // has no such fallback, as its text is what the user typed.
            const QString name =
                button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
            EXPECT_FALSE(name.isEmpty())
                << button->metaObject()->className() << " " << button->objectName().toStdString();
        }
        for (auto* field : root->findChildren<QLineEdit*>())
            EXPECT_FALSE(field->accessibleName().isEmpty()) << field->placeholderText().toStdString();
    }
    dialog->reject();
}

TEST_F(MainScreenFixture, NoLabelOfTheWindowGuessesWhetherItsTextIsMarkup) {
    // Much of what labels show comes from miners; a label left on automatic would render a
    // device's markup.
    publish(fakeFleet(3, [](int i) { return 10.0 + i; }));
    rangeList.addRange(QStringLiteral("10.0.0.1-10.0.0.20"), IpRangeInfo::create(true, {}));
    for (QLabel* label : window->findChildren<QLabel*>())
        EXPECT_NE(label->textFormat(), Qt::AutoText) << label->text().toStdString();
}

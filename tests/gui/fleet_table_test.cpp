/*
 * Drives the fleet table widget through a real table state and worker pool and checks what the
 * operator would see. A test publishes a map of miners, the state orders it in a worker, and the
 * model then answers for the rows, columns and roles read here. Filters, comparators and header
 * taps take the same way, so a test waits for the newer state before it reads cells or positions.
 * The last two tests need no window: they check how reported texts become copied cells and single
 * display lines.
 */
#include "core/net/worker_pool.h"
#include "gui/component/orderable_table.h"
#include "gui/fleet_table/fleet_empty_view.h"
#include "gui/fleet_table/fleet_export.h"
#include "gui/fleet_table/fleet_table.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <gtest/gtest.h>

namespace {
// Column numbers of the model, in the order of the titles checked below. Tests also use plain
// numbers from the same order, such as 3 for uptime, 5 for platform and 8 for power.
constexpr int lockColumn = 0;
constexpr int ipColumn = 1;
constexpr int hashrateColumn = 4;

// The order of the members matters: the widget is destroyed first, then the state it points to,
// then the pool that the state points to.
struct ListFixture : ::testing::Test {
    WorkerPool pool{WorkerPool::Options{2, 10'000}};
    FleetTableState tableState{&pool};
    std::unique_ptr<FleetTable> list;

    void SetUp() override {
        list = std::make_unique<FleetTable>(&tableState, nullptr);
        list->resize(1200, 500);
        list->show();
        // Row positions, clicks and scrolling need a window that is really laid out. A failure
        // here is fatal, so the test body does not run without one.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    }

    // Returns once a newer state than the one before the call is published. Any newer generation
    // ends the wait, so earlier orderings must be finished first, or their result would be taken
    // for this one.
    void publish(const MinersMap& map) {
        const auto before = tableState.publishedGeneration();
        tableState.setMinersList(map);
        ASSERT_TRUE(spinUntil([&] { return tableState.publishedGeneration() > before; }));
    }

    QVariant cell(int row, int column, int role = Qt::DisplayRole) const {
        return list->model()->index(row, column).data(role);
    }
};
} // namespace

TEST_F(ListFixture, EmptyListShowsTheEmptyViewAndNoDiscoveryCard) {
    EXPECT_FALSE(list->showsTable());
    EXPECT_FALSE(list->emptyView()->showsDiscovery());
}

TEST_F(ListFixture, ShowsTwelveColumnsWithTitlesAndCells) {
    auto firmware = fakeMiner("10.0.0.1", 95.37, true);
    firmware->reported.unlocked = true;
    auto cgminer = fakeMiner("10.0.0.2", 14.5);
    cgminer->reported.power = 3250;
    publish({{firmware->ip(), firmware}, {cgminer->ip(), cgminer}});
    ASSERT_TRUE(list->showsTable());
    // From here on the tester watches the model and aborts the run when the model breaks the rules
    // of QAbstractItemModel.
    QAbstractItemModelTester tester(list->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);

    QStringList titles;
    QStringList headers;
    // The columns shown by default; the others wait in the column overlay.
    ASSERT_EQ(list->table()->visibleColumns().size(), 12);
    // Titles come from the accessible text, which names the lock column too; the display text of
    // that column is empty.
    for (const int c : list->table()->visibleColumns()) {
        titles.append(list->model()->headerData(c, Qt::Horizontal, Qt::AccessibleTextRole).toString());
        headers.append(list->model()->headerData(c, Qt::Horizontal).toString());
    }
    EXPECT_EQ(titles, (QStringList{"Lock state", "IP", "Model", "Uptime", "Hashrate", "Platform",
                                   "Install type", "Firmware", "Power", QStringLiteral("Chip t\u02DA"),
                                   QStringLiteral("Board t\u02DA"), "FAN speed"}));
    EXPECT_EQ(headers.first(), QString()); // the lock column has an empty header

    EXPECT_EQ(cell(0, ipColumn).toString(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(cell(0, hashrateColumn).toString(), QStringLiteral("95.37 TH/s"));
    EXPECT_EQ(cell(0, 5).toString(), QStringLiteral("Xil"));
    EXPECT_EQ(cell(1, 5).toString(), QStringLiteral("no data"));
    EXPECT_EQ(cell(1, 8).toString(), QStringLiteral("3250"));
    EXPECT_EQ(cell(0, 9).toString(), QStringLiteral("55~71"));
    EXPECT_EQ(cell(0, 11).toString(), QStringLiteral("5400 | 5430"));
    // Lock icons, named for assistive technology.
    EXPECT_TRUE(cell(0, lockColumn, Qt::DecorationRole).isValid());
    EXPECT_EQ(cell(0, lockColumn, Qt::AccessibleTextRole).toString(), QStringLiteral("Unlocked"));
    EXPECT_EQ(cell(1, lockColumn, Qt::AccessibleTextRole).toString(), QStringLiteral("Locked"));
    // The address is a link only where the miner has a web interface.
    EXPECT_TRUE(cell(0, ipColumn, Qt::FontRole).value<QFont>().underline());
    EXPECT_FALSE(cell(1, ipColumn, Qt::FontRole).isValid());
}

TEST_F(ListFixture, RowColourFollowsMissedRefreshes) {
    // Indexed by the number of missed refreshes, from 0 to 6, as alpha, red, green and blue.
    const QList<quint32> expected = {0xFF000000, 0xFFF9A825, 0xFFF57F17, 0xFFEF6C00,
                                     0xFFE65100, 0xFFC62828, 0xFFD32F2F};
    MinersMap map;
    for (int count = 0; count <= 6; ++count) {
        // Addresses run from .1 to .7 and the list is in address order, so a miner's row equals
        // its count of missed refreshes.
        auto miner = fakeMiner(QStringLiteral("10.0.0.%1").arg(count + 1));
        miner->setNotRespondingCount(count);
        map.insert(miner->ip(), miner);
    }
    publish(map);
    for (int count = 0; count <= 6; ++count) {
        EXPECT_EQ(cell(count, ipColumn, Qt::ForegroundRole).value<QColor>().rgba(), expected[count]) << count;
        EXPECT_EQ(cell(count, hashrateColumn, Qt::ForegroundRole).value<QColor>().rgba(), expected[count])
            << count;
    }
    // Back to black after an answer.
    static_cast<FakeMiner*>(map.value("10.0.0.4").get())->setNotRespondingCount(0);
    publish(map);
    // The miner .4 had missed three refreshes and stands in row 3.
    EXPECT_EQ(cell(3, ipColumn, Qt::ForegroundRole).value<QColor>().rgba(), 0xFF000000u);
}

TEST_F(ListFixture, ClickingAFirmwareMinersAddressOpensItsWebInterface) {
    auto firmware = fakeMiner("10.0.0.1", 1, true);
    auto cgminer = fakeMiner("10.0.0.2", 1, false);
    publish({{firmware->ip(), firmware}, {cgminer->ip(), cgminer}});
    // Pending layout work runs first, so that the rectangles used for the clicks are the final
    // ones.
    QCoreApplication::processEvents();
    QTableView* view = list->table()->view();
    // visualRect() answers in viewport coordinates, so the click goes to the viewport and not to
    // the view.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(list->model()->index(0, ipColumn)).center());
    EXPECT_EQ(firmware->dashboardOpened, 1);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(list->model()->index(1, ipColumn)).center());
    // The row exists, but its miner has no web interface, so the call reports that nothing was
    // opened.
    EXPECT_FALSE(list->openDashboard(1));
    // Another column of the same row is not a link.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(list->model()->index(0, 3)).center());
    EXPECT_EQ(firmware->dashboardOpened, 1);
}

TEST_F(ListFixture, ARefreshUpdatesRowsInPlaceKeepingSelectionAndScroll) {
    MinersMap map = fakeFleet(300, [](int i) { return 100.0 + i; });
    publish(map);
    QTableView* view = list->table()->view();
    // The spies are attached after the first publish, so the rows that it added are not counted.
    QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(list->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(list->model(), &QAbstractItemModel::dataChanged);
    view->selectRow(120);
    const QString selectedIp = cell(120, ipColumn).toString();
    // Set after the selection, because making a row current can scroll the view.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    const int scroll = view->verticalScrollBar()->value();

    for (const auto& miner : map)
        static_cast<FakeMiner*>(miner.get())->reported.hashrate = 50;
    publish(map);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    // One signal has to cover all 300 changed rows; a signal for each row would make the view do
    // the same work 300 times.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(cell(120, hashrateColumn).toString(), QStringLiteral("50.00 TH/s"));
    EXPECT_EQ(view->verticalScrollBar()->value(), scroll);
    ASSERT_EQ(view->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(view->selectionModel()->selectedRows().first().row(), 120);

    // A new order moves the selection with its miner.
    tableState.setComparator(MinerComparators::ipDescComparator);
    // In the reversed order row 120 of 300 becomes row 299 - 120 = 179. The checks below therefore
    // look the miner up by its address and not by its row.
    ASSERT_TRUE(
        spinUntil([&] { return tableState.state().comparator == &MinerComparators::ipDescComparator; }));
    ASSERT_EQ(view->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(cell(view->selectionModel()->selectedRows().first().row(), ipColumn).toString(), selectedIp);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_TRUE(list->table()->header()->isSortedDescending(ipColumn));
}

// A search that keeps every other miner of a long list: the table changes in one step, the
// selected miner stays selected and the miner at the top of the view stays where it was on screen.
TEST_F(ListFixture, ASearchKeepsTheSelectedMinerAndTheTopMinerInPlace) {
    publish(fakeFleet(300, [](int i) { return 100.0 + i; }));
    QTableView* view = list->table()->view();
    // Firmware miners ("S19j Pro") are on the even rows.
    view->verticalScrollBar()->setValue(view->verticalHeader()->sectionPosition(120) + 3);
    // The view is scrolled 3 pixels into row 120, so this row begins above the viewport's edge.
    // Bringing back the row alone, without that offset, would fail the check on topY.
    const int top = view->rowAt(0);
    ASSERT_EQ(top, 120);
    const QString topIp = cell(top, ipColumn).toString();
    const int topY = view->visualRect(list->model()->index(top, 0)).top();
    view->selectRow(130);
    const QString selectedIp = cell(130, ipColumn).toString();
    QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(list->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(list->model(), &QAbstractItemModel::rowsRemoved);

    // The search keeps the even rows, so rows 120 and 130 both survive it and become rows 60 and
    // 65. The empty query then brings all 300 back, and both miners must return to where they
    // were.
    for (const QString& query : {QStringLiteral("S19"), QString()}) {
        MinerFilter filter;
        filter.query = query;
        // Taken before the filter is set: submissions are numbered one by one, so the next one
        // gets this generation.
        const auto target = tableState.submittedOrderings() + 1;
        tableState.setFilter(filter);
        ASSERT_TRUE(spinUntil([&] { return tableState.publishedGeneration() >= target; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(list->model()->rowCount(), query.isEmpty() ? 300 : 150);
        const auto selected = view->selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1) << query.toStdString();
        EXPECT_EQ(cell(selected.first().row(), ipColumn).toString(), selectedIp);
        const int row = view->rowAt(0);
        EXPECT_EQ(cell(row, ipColumn).toString(), topIp) << query.toStdString();
        EXPECT_EQ(view->visualRect(list->model()->index(row, 0)).top(), topY);
    }
    // The row count goes from 300 to 150 and back without any of these signals. A reset would also
    // clear the selection in the view.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
}

TEST_F(ListFixture, HeaderTapsReachTheHolder) {
    publish(fakeFleet(5, [](int i) { return 10.0 * i; }));
    list->table()->header()->tapTitle(hashrateColumn);
    // Waits for the rising order to be published, so the second tap meets a column already sorted
    // that way and turns it round.
    ASSERT_TRUE(
        spinUntil([&] { return tableState.state().comparator == &MinerComparators::hashrateAscComparator; }));
    list->table()->header()->tapTitle(hashrateColumn);
    ASSERT_TRUE(spinUntil(
        [&] { return tableState.state().comparator == &MinerComparators::hashrateDescComparator; }));
    // The five miners report 0, 10, 20, 30 and 40, so the falling order starts with 40.
    EXPECT_EQ(cell(0, hashrateColumn).toString(), QStringLiteral("40.00 TH/s"));
}

TEST_F(ListFixture, ColumnsWidenWhenLongerTextsArrive) {
    publish({{"10.0.0.1", fakeMiner("10.0.0.1")}});
    QCoreApplication::processEvents();
    const int narrow = list->table()->header()->sectionSize(ipColumn);
    publish(fakeFleet(300, [](int) { return 1.0; }));
    QCoreApplication::processEvents();
    // Measured with the view's own font, so the bound holds whatever font the platform picks: the
    // longer address plus 10 pixels.
    const QFontMetrics metrics(list->table()->view()->font());
    EXPECT_GT(list->table()->header()->sectionSize(ipColumn), narrow);
    EXPECT_GE(list->table()->header()->sectionSize(ipColumn),
              metrics.horizontalAdvance(QStringLiteral("10.0.1.250")) + 10);
}

TEST_F(ListFixture, AColumnSizesItselfNoWiderThanRealTextsNeedWhateverAMinerReports) {
    // One device reporting a model of hundreds of characters would otherwise push every column
    // after the model's out of sight.
    auto normal = fakeMiner("10.0.0.1");
    auto hostile = fakeMiner("10.0.0.2");
    hostile->reported.model = QString(5000, u'W');
    publish(minersMap(normal, hostile));
    QCoreApplication::processEvents();
    const QFontMetrics metrics(list->table()->view()->font());
    const int modelColumn = ipColumn + 1;
    const int width = list->table()->header()->sectionSize(modelColumn);
    // The column may grow for a long text, to at least 40 average characters, but stops by 70. The
    // 5000 wide letters would need far more than that.
    EXPECT_GE(width, metrics.averageCharWidth() * 40);
    EXPECT_LE(width, metrics.averageCharWidth() * 70);
}

TEST(FleetCopy, FormulaLikeCellsAreMadeInertAsInTheCsvAndNumbersStayNumbers) {
    // A worker name or model text is whatever the miner reports: pasted into a spreadsheet, a cell
    // starting with "=" would run.
    MinerReadings readings;
    readings.ip = QStringLiteral("10.0.0.1");
    readings.model = QStringLiteral("=HYPERLINK(\"http://x\",\"S19\")");
    readings.worker = QStringLiteral("@SUM(A1)");
    readings.poolUrl = QStringLiteral("\t+cmd");
    readings.lastError = QStringLiteral("-1");
    const QList<MinerSnapshotPtr> rows = {std::make_shared<MinerSnapshot>(readings)};
    const QString copied =
        FleetExport::tabSeparated(rows, {MinerFieldEnum::ip, MinerFieldEnum::model, MinerFieldEnum::worker,
                                         MinerFieldEnum::poolUrl, MinerFieldEnum::lastError});
    // A leading "=" or "@" gets an apostrophe in front. The tab before "+cmd" is dropped, as it
    // would start a new cell, and the "+" behind it is then treated the same way. "-1" is a number
    // and stays as it is. Each row ends with a line feed.
    EXPECT_EQ(copied, QStringLiteral("10.0.0.1\t'=HYPERLINK(\"http://x\",\"S19\")\t'@SUM(A1)\t'+cmd\t-1\n"));
}

TEST(FleetCells, AReadingShowsAsOneBoundedLine) {
    MinerReadings readings;
    readings.ip = QStringLiteral("10.0.0.1");
    // The line break of two characters becomes one space, and so does the single one. What remains
    // of over a million characters is cut to exactly displayTextMaxChars.
    readings.model = QStringLiteral("S19\r\nX-Line: two\n") + QString(1 << 20, u'm');
    readings.worker = QStringLiteral("rig.1");
    const MinerSnapshot snapshot(readings);
    const QString model = snapshot.text(MinerFieldEnum::model);
    EXPECT_EQ(model.size(), MinerSnapshot::displayTextMaxChars);
    EXPECT_TRUE(model.startsWith(QStringLiteral("S19 X-Line: two mmm")));
    EXPECT_FALSE(model.contains(u'\n'));
    EXPECT_EQ(snapshot.text(MinerFieldEnum::worker), QStringLiteral("rig.1"));
}

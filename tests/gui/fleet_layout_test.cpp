// The fleet table's layout kept across runs: a round trip through the settings file, and a
// layout stored for another column set.

#include "core/net/worker_pool.h"
#include "core/storage/range_list.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "gui/component/orderable_table.h"
#include "gui/fleet_table/fleet_layout.h"
#include "gui/fleet_table/fleet_search_bar.h"
#include "gui/fleet_table/fleet_table.h"
#include "gui/fleet_table/fleet_table_columns.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "gui/main/main_window.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
struct LayoutFixture : ::testing::Test {
    QTemporaryDir dir;
    ManualClock clock;
    NotificationService cards{&clock};
    TaskEnvironment env{&clock, &cards};
    RangeList rangeList;
    TaskQueue tasks{TaskQueue::Options{.environment = env}};

    QString file() const { return dir.filePath(QStringLiteral("layout.ini")); }

    // One run of the window over its own settings object, as the program builds it.
    struct Run {
        std::unique_ptr<QSettings> settings;
        std::unique_ptr<FleetTableState> miners;
        std::unique_ptr<MainWindow> window;
        MainScreen* screen() const { return window->mainScreen(); }
    };
    Run start() {
        Run run;
        run.settings = std::make_unique<QSettings>(file(), QSettings::IniFormat);
        run.miners = std::make_unique<FleetTableState>();
        MainScreenServices services;
        services.miners = run.miners.get();
        services.rangeList = &rangeList;
        services.tasks = &tasks;
        services.clock = &clock;
        services.settings = run.settings.get();
        run.window = std::make_unique<MainWindow>(std::move(services), cards);
        return run;
    }
};

int column(MinerFieldEnum field) {
    return int(fleetTableFields().indexOf(field));
}
} // namespace

TEST_F(LayoutFixture, ColumnsSortQuickFilterAndWindowSurviveARestart) {
    OrderableTableSettings columns;
    {
        Run first = start();
        EXPECT_EQ(first.screen()->minersList()->visibleFields().size(), 12);
        // Worker shown and moved to the front, hash rate hidden, sorted by power descending.
        columns = first.screen()->minersList()->table()->settings();
        auto worker = columns.takeAt(column(MinerFieldEnum::worker));
        worker.visible = true;
        columns.prepend(worker);
        for (auto& c : columns) {
            if (c.index == column(MinerFieldEnum::hashrate))
                c.visible = false;
        }
        first.screen()->minersList()->table()->publishSettings(columns);
        first.miners->setComparator(MinerComparators::powerDescComparator);
        MinerFilter filter;
        filter.query = QStringLiteral("not kept");
        filter.quick = QuickFilterEnum::belowMedian;
        filter.belowMedianPercent = 25;
        first.screen()->searchBar()->setFilter(filter);
        first.window->setGeometry(40, 50, 1000, 640);
        first.window->close();
    }
    Run second = start();
    EXPECT_EQ(second.screen()->minersList()->table()->settings(), columns);
    EXPECT_EQ(second.screen()->minersList()->visibleFields().first(), MinerFieldEnum::worker);
    EXPECT_FALSE(second.screen()->minersList()->visibleFields().contains(MinerFieldEnum::hashrate));
    EXPECT_EQ(second.miners->state().comparator, &MinerComparators::powerDescComparator);
    const MinerFilter filter = second.screen()->searchBar()->filter();
    EXPECT_EQ(filter.quick, QuickFilterEnum::belowMedian);
    EXPECT_EQ(filter.belowMedianPercent, 25);
    // The search text itself is not kept: a new run starts with the whole fleet findable.
    EXPECT_EQ(filter.query, QString());
    EXPECT_EQ(second.window->size(), QSize(1000, 640));
}

TEST_F(LayoutFixture, ALayoutOfAnotherColumnSetResetsTheColumnsAndKeepsTheRest) {
    {
        QSettings settings(file(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("fleetTable"));
        // The twelve columns of the first column set, reordered, and a sort that named them.
        settings.setValue(QStringLiteral("columnSetVersion"), 1);
        settings.setValue(QStringLiteral("columns"),
                          QStringList{"model", "ip", "-lockState", "uptime", "hashrate", "platform",
                                      "installType", "firmware", "power", "chipTemp", "boardTemp",
                                      "fanSpeed"});
        settings.setValue(QStringLiteral("sort"), QStringLiteral("-model"));
        settings.setValue(QStringLiteral("quickFilter"), QStringLiteral("silent"));
    }
    Run run = start();
    OrderableTable* table = run.screen()->minersList()->table();
    // Every column where it belongs by default: the first twelve shown, the others hidden.
    for (int i = 0; i < table->settings().size(); ++i) {
        EXPECT_EQ(table->settings()[i].index, i);
        EXPECT_EQ(table->settings()[i].visible, i < 12);
    }
    EXPECT_EQ(run.miners->state().comparator, &MinerComparators::ipAscComparator);
    EXPECT_EQ(run.screen()->searchBar()->filter().quick, QuickFilterEnum::silent);

    // A stored layout of this column set that names a column twice, or an unknown one, is no
    // better.
    QSettings settings(file(), QSettings::IniFormat);
    QStringList broken;
    for (const auto field : fleetTableFields())
        broken << FleetLayout::columnKey(field);
    broken[1] = broken[0];
    settings.setValue(QStringLiteral("fleetTable/columnSetVersion"), FleetLayout::columnSetVersion);
    settings.setValue(QStringLiteral("fleetTable/columns"), broken);
    EXPECT_FALSE(FleetLayout::load(settings).columns.has_value());
    broken[1] = QStringLiteral("gpuTemp");
    settings.setValue(QStringLiteral("fleetTable/columns"), broken);
    EXPECT_FALSE(FleetLayout::load(settings).columns.has_value());
    broken[1] = FleetLayout::columnKey(fleetTableFields()[1]);
    settings.setValue(QStringLiteral("fleetTable/columns"), broken);
    EXPECT_TRUE(FleetLayout::load(settings).columns.has_value());
}

// The operator drags the right edge of the model column's header: the column takes that width,
// keeps it through refreshes whose texts would size it otherwise, and has it again after a
// restart. A double click on the edge gives the column back to the automatic width.
TEST_F(LayoutFixture, AColumnWidthTheOperatorDraggedSurvivesRefreshesAndARestart) {
    const int model = column(MinerFieldEnum::model);
    int dragged = 0;
    {
        Run first = start();
        first.window->resize(1400, 700);
        first.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(first.window.get()));
        first.miners->setMinersList(fakeFleet(20, [](int i) { return 90.0 + i; }));
        OrderableTable* table = first.screen()->minersList()->table();
        OrderableTableColumnHeader* header = table->header();
        const int automatic = header->sectionSize(model);
        const int edge = header->sectionViewportPosition(model) + automatic;
        const QPoint from(edge - 1, header->height() / 2);
        const QPoint to = from + QPoint(90, 0);
        ASSERT_EQ(header->resizeHandleAt(from), model);
        auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, header->viewport()->mapToGlobal(at),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                              Qt::NoModifier);
            QApplication::sendEvent(header->viewport(), &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int step = 1; step <= 6; ++step)
            send(QEvent::MouseMove, from + (to - from) * step / 6, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
        dragged = header->sectionSize(model);
        EXPECT_NEAR(dragged, automatic + 90, 2);
        EXPECT_EQ(table->operatorWidths().value(model), dragged);
        // Nothing was sorted by the drag.
        EXPECT_EQ(first.miners->state().comparator, &MinerComparators::ipAscComparator);

        // A refresh with much longer model names leaves the operator's width alone.
        MinersMap longer = fakeFleet(20, [](int i) { return 90.0 + i; });
        for (const auto& miner : longer)
            static_cast<FakeMiner*>(miner.get())->reported.model = QString(60, u'W');
        first.miners->setMinersList(longer);
        QCoreApplication::processEvents();
        EXPECT_EQ(header->sectionSize(model), dragged);
        first.window->close();
    }
    Run second = start();
    OrderableTable* table = second.screen()->minersList()->table();
    EXPECT_EQ(table->operatorWidths().value(model), dragged);
    EXPECT_EQ(table->header()->sectionSize(model), dragged);

    // Given back to the automatic width, and remembered so.
    table->setOperatorWidth(model, std::nullopt);
    EXPECT_NE(table->header()->sectionSize(model), dragged);
    second.settings->sync();
    Run third = start();
    EXPECT_TRUE(third.screen()->minersList()->table()->operatorWidths().isEmpty());
}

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
#include "support/test_support.h"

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

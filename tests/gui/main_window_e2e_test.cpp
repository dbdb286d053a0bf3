// The whole program against the fleet simulator: a seeded range, the real services and the real
// window. Leaves a screenshot of the main window in tests/artifacts/ of the build directory.

#include "app/app_root.h"
#include "gui/component/orderable_table.h"
#include "gui/fleet_table/fleet_table.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "gui/main/ip_ranges_info.h"
#include "gui/main/main_window.h"
#include "gui/main/unlock_counter.h"
#include "gui/theme/app_style.h"
#include "support/simulator_process.h"
#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(MainWindowEndToEnd, ShowsTheSimulatedFleetAndSavesAScreenshot) {
    SimulatorProcess::Options options;
    options.count = 48;
    options.mix = QStringLiteral("firmware=60,cgminer=40");
    options.seed = 11;
    SimulatorProcess simulator(options);
    ASSERT_TRUE(simulator.start()) << simulator.errorString().toStdString();
    const qsizetype fleet = simulator.addresses(QStringLiteral("firmware")).size() +
                            simulator.addresses(QStringLiteral("cgminer")).size();
    ASSERT_GT(fleet, 0);

    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());
    AppRootOptions rootOptions;
    rootOptions.rangeStoreFile = store.filePath(QStringLiteral("ranges.sqlite"));
    rootOptions.seedRanges = {simulator.range()};
    applyAppTheme(*qApp);
    AppRoot root(rootOptions);
    root.start();
    MainWindow* window = root.window();
    window->resize(1440, 860);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    FleetTable* list = window->mainScreen()->minersList();
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount() >= fleet; }, 90'000))
        << "rows: " << list->model()->rowCount() << " of " << fleet;
    // The firmware miners answer the factory password: some are unlocked by the discovery.
    ASSERT_TRUE(
        spinUntil([&] { return window->mainScreen()->unlockCounter()->unlockedCount() > 0; }, 30'000));
    EXPECT_EQ(window->mainScreen()->ipRangesInfo()->rangesText(), simulator.range());
    EXPECT_TRUE(list->showsTable());
    EXPECT_EQ(list->model()->rowCount(), fleet);

    // One refresh later the table is still the same set, updated in place.
    QTest::qWait(5500);
    EXPECT_EQ(list->model()->rowCount(), fleet);

    const QString artifacts =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("artifacts"));
    QDir().mkpath(artifacts);
    const QString shot = QDir(artifacts).filePath(QStringLiteral("main_window.png"));
    ASSERT_TRUE(window->grab().save(shot));
    std::printf("screenshot: %s\n", qPrintable(shot));
    root.stop();
}

// The whole program against the fleet simulator: a seeded range, the real services and the real
// window. Leaves a screenshot of the main window in tests/artifacts/ of the build directory.

#include "app/app_root.h"
#include "core/miners/miner_export.h"
#include "core/net/miner_ip.h"
#include "gui/component/orderable_table.h"
#include "gui/dialog/unlock_dialog.h"
#include "gui/fleet_table/fleet_search_bar.h"
#include "gui/fleet_table/fleet_table.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "gui/fleet_table/fleet_totals_bar.h"
#include "gui/main/ip_ranges_info.h"
#include "gui/main/main_window.h"
#include "gui/main/unlock_counter.h"
#include "gui/theme/app_style.h"
#include "support/simulator_process.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class MainWindowEndToEnd : public ::testing::Test {
protected:
    std::unique_ptr<SimulatorProcess> simulator;
    QTemporaryDir store;
    std::unique_ptr<AppRoot> root;
    MainWindow* window = nullptr;

    // Starts a simulated fleet of `count` miners of `mix`, and the whole program with a range over it.
    void startProgram(int count, const QString& mix, int seed) {
        SimulatorProcess::Options options;
        options.count = count;
        options.mix = mix;
        options.seed = seed;
        simulator = std::make_unique<SimulatorProcess>(options);
        ASSERT_TRUE(simulator->start()) << simulator->errorString().toStdString();
        ASSERT_TRUE(store.isValid());
        AppRootOptions rootOptions;
        rootOptions.rangeStoreFile = store.filePath(QStringLiteral("ranges.sqlite"));
        rootOptions.seedRanges = {simulator->range()};
        applyAppTheme(*qApp);
        root = std::make_unique<AppRoot>(rootOptions);
        root->start();
        window = root->window();
        window->resize(1440, 860);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    void TearDown() override {
        if (root)
            root->stop();
    }

    // The simulated miners' addresses in address order.
    QStringList fleetAddresses() const {
        QStringList all = simulator->addresses(QStringLiteral("firmware")) +
                          simulator->addresses(QStringLiteral("cgminer"));
        std::sort(all.begin(), all.end(),
                  [](const QString& a, const QString& b) { return MinerIp(a).code() < MinerIp(b).code(); });
        return all;
    }

    // Saves the window as tests/artifacts/`name` in the build directory; returns the path.
    QString saveScreenshot(const QString& name) const {
        const QString artifacts =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("artifacts"));
        QDir().mkpath(artifacts);
        const QString shot = QDir(artifacts).filePath(name);
        EXPECT_TRUE(window->grab().save(shot));
        return shot;
    }
};

TEST_F(MainWindowEndToEnd, ShowsTheSimulatedFleetAndSavesAScreenshot) {
    ASSERT_NO_FATAL_FAILURE(startProgram(48, QStringLiteral("firmware=60,cgminer=40"), 11));
    const qsizetype fleet = fleetAddresses().size();
    ASSERT_GT(fleet, 0);

    FleetTable* list = window->mainScreen()->minersList();
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount() >= fleet; }, 90'000))
        << "rows: " << list->model()->rowCount() << " of " << fleet;
    // No password goes out on its own: the operator unlocks with the factory password, and the
    // firmware miners take it.
    EXPECT_EQ(window->mainScreen()->unlockCounter()->unlockedCount(), 0);
    window->mainScreen()->unlockButton()->click();
    UnlockDialog* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* open = qobject_cast<UnlockDialog*>(widget); open && open->isVisible())
                dialog = open;
        }
        return dialog != nullptr;
    }));
    QTest::keyClicks(dialog->passwordField(), QStringLiteral("tulip"));
    dialog->okButton()->click();
    ASSERT_TRUE(
        spinUntil([&] { return window->mainScreen()->unlockCounter()->unlockedCount() > 0; }, 30'000));
    EXPECT_EQ(window->mainScreen()->ipRangesInfo()->rangesText(), simulator->range());
    EXPECT_TRUE(list->showsTable());
    EXPECT_EQ(list->model()->rowCount(), fleet);

    // One refresh later the table is still the same set, updated in place.
    QTest::qWait(5500);
    EXPECT_EQ(list->model()->rowCount(), fleet);

    std::printf("screenshot: %s\n", qPrintable(saveScreenshot(QStringLiteral("main_window.png"))));
}

// Against the simulated fleet: a typed range narrows the table and its totals; the export holds
// exactly the rows and columns shown.
TEST_F(MainWindowEndToEnd, SearchNarrowsTableAndTotalsAndExportWritesWhatIsShown) {
    ASSERT_NO_FATAL_FAILURE(startProgram(40, QStringLiteral("firmware=50,cgminer=50"), 23));
    const QStringList all = fleetAddresses();
    ASSERT_GE(all.size(), 12);
    MainScreen* screen = window->mainScreen();
    FleetTable* list = screen->minersList();
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount() >= all.size(); }, 90'000));

    // The fourth to the tenth miner by address, as a range.
    const QString range = all[3] + u'-' + all[9];
    QTest::keyClicks(screen->searchBar()->searchField(), range);
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount() == 7; }, 10'000))
        << list->model()->rowCount();
    ASSERT_TRUE(spinUntil([&] { return screen->totalsBar()->totals().all.miners == 7; }, 10'000));
    EXPECT_TRUE(screen->totalsBar()->text().startsWith(QStringLiteral("Shown 7 of %1").arg(all.size())))
        << screen->totalsBar()->text().toStdString();
    EXPECT_GT(screen->totalsBar()->totals().all.hashrateGhs, 0);

    saveScreenshot(QStringLiteral("main_window_search.png"));

    // The export: the header of the shown columns, then the shown rows in their order.
    const QString path = store.filePath(QStringLiteral("shown.csv"));
    ASSERT_EQ(list->exportTo(path), std::nullopt);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1 + 7);
    QStringList titles;
    for (const auto field : list->visibleFields())
        titles += MinerExport::titles(field);
    EXPECT_EQ(lines[0], titles.join(u','));
    const int ipColumn = int(titles.indexOf(QStringLiteral("IP")));
    ASSERT_GE(ipColumn, 0);
    for (int row = 0; row < 7; ++row) {
        EXPECT_EQ(lines[row + 1].split(u',').value(ipColumn), list->shownRows()[row]->ip());
        EXPECT_TRUE(all.mid(3, 7).contains(list->shownRows()[row]->ip()));
    }
}

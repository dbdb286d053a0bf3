// Alerts end to end: the program against the simulated fleet, whose faults are switched while it
// runs. Miners go silent and hot, the alerts open, group into one notice per rule, are told once
// (card, badge), and close by themselves when the faults are removed. Screenshots of the badge, the
// alerts page and the grouped card go to /tmp.
#include "app/app_root.h"
#include "app/app_services.h"
#include "core/alerts/alert_engine.h"
#include "core/work/notification_service.h"
#include "gui/alerts/alert_badge.h"
#include "gui/alerts/alert_rules_dialog.h"
#include "gui/alerts/alert_views.h"
#include "gui/alerts/alerts_page.h"
#include "gui/component/navigation.h"
#include "gui/component/orderable_table.h"
#include "gui/fleet_table/fleet_table.h"
#include "gui/main/main_window.h"
#include "gui/theme/app_style.h"
#include "support/simulator_process.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
void shoot(QWidget* widget, const QString& name) {
    const QString path = QStringLiteral("/tmp/%1.png").arg(name);
    ASSERT_TRUE(widget->grab().save(path)) << path.toStdString();
    std::printf("screenshot: %s\n", qPrintable(path));
}

int openOf(const AlertEngine& engine, AlertKind kind) {
    int n = 0;
    for (const auto& a : engine.alerts())
        n += a->kind == kind && a->isOpen() ? 1 : 0;
    return n;
}
} // namespace

TEST(AlertsEndToEnd, FaultsSwitchedAtRunTimeOpenGroupNotifyOnceAndClose) {
    SimulatorProcess::Options options;
    options.count = 24;
    options.mix = QStringLiteral("firmware=50,cgminer=50");
    options.seed = 31;
    SimulatorProcess simulator(options);
    ASSERT_TRUE(simulator.start()) << simulator.errorString().toStdString();
    const QStringList ips = simulator.addresses();
    ASSERT_EQ(ips.size(), 24);

    QTemporaryDir dir;
    const QString rulesFile = dir.filePath(QStringLiteral("rules.ini"));
    {
        // Shorter durations than the defaults, so the test waits two refreshes, not three.
        QSettings settings(rulesFile, QSettings::IniFormat);
        AlertRules rules = AlertRules::defaults();
        rules.rule(AlertKind::silent).duration = 2;
        rules.rule(AlertKind::hot).duration = 2;
        rules.rule(AlertKind::lowHashrate) = {AlertKind::lowHashrate, true, 80, 1};
        rules.save(settings);
    }
    AppRootOptions rootOptions;
    rootOptions.rangeStoreFile = dir.filePath(QStringLiteral("ranges.sqlite"));
    rootOptions.alertSettingsFile = rulesFile;
    rootOptions.seedRanges = {simulator.range()};
    applyAppTheme(*qApp);
    AppRoot root(rootOptions);
    root.start();
    MainWindow* window = root.window();
    AlertEngine* engine = root.services()->alerts();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->rules().rule(AlertKind::silent).duration, 2);
    QStringList announced;
    QObject::connect(engine, &AlertEngine::noticesReady, [&](const QList<AlertNotice>& notices) {
        for (const auto& n : notices)
            announced << n.text;
    });
    window->resize(1360, 820);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    FleetTable* table = window->mainScreen()->minersList();
    ASSERT_TRUE(spinUntil([&] { return table->model()->rowCount() == 24; }, 90'000))
        << table->model()->rowCount();
    AlertBadge* badge = root.alertViews()->badge();
    EXPECT_EQ(badge->count(), 0);

    // A switch fails: eight miners stop answering; one runs hot, one slows down.
    const QStringList silent = ips.mid(0, 8);
    for (const auto& ip : silent)
        ASSERT_TRUE(simulator.setFaults(ip, {"offline"}));
    const QString hot = ips.at(10);
    const QString slow = ips.at(12);
    ASSERT_TRUE(simulator.setFaults(hot, {"hot=96"}));
    ASSERT_TRUE(simulator.setFaults(slow, {"slow=40"}));

    ASSERT_TRUE(spinUntil(
        [&] { return openOf(*engine, AlertKind::silent) == 8 && openOf(*engine, AlertKind::hot) == 1; },
        90'000))
        << openOf(*engine, AlertKind::silent) << " silent, " << openOf(*engine, AlertKind::hot) << " hot";
    ASSERT_TRUE(spinUntil([&] { return announced.size() >= 2; }, 30'000))
        << announced.join('|').toStdString();
    EXPECT_TRUE(announced.contains(QStringLiteral("8 miners silent in %1").arg(simulator.range())))
        << announced.join('|').toStdString();
    EXPECT_TRUE(std::any_of(announced.begin(), announced.end(), [&](const QString& text) {
        return text.startsWith(hot + QStringLiteral(" running hot (9"));
    })) << announced.join('|').toStdString();
    EXPECT_EQ(badge->count(), 9);
    // The warning card of the grouped notice is on the window.
    bool card = false;
    for (const auto& n : root.services()->notifications()->notifications())
        card = card || (n->kind() == NotificationKind::warning && n->title() == AlertViews::noticeTitle &&
                        n->message().contains(QStringLiteral("8 miners silent")));
    EXPECT_TRUE(card);
    // The slowed miner's alert needs ten minutes of its own history first: none here.
    EXPECT_EQ(openOf(*engine, AlertKind::lowHashrate), 0);
    QTest::qWait(200);
    shoot(window, QStringLiteral("alerts_badge_and_card"));

    AlertsPage* page = root.alertViews()->openAlerts();
    ASSERT_NE(page, nullptr);
    QTest::qWait(300);
    EXPECT_EQ(page->rows().size(), 9);
    shoot(window, QStringLiteral("alerts_page"));
    // Ordered by address: the first silent miner comes first; a click on it selects it in the table.
    const auto* byIp =
        reinterpret_cast<const void*>(page->table()
                                          ->model()
                                          ->headerData(0, Qt::Horizontal, OrderableTableRole::ascComparator)
                                          .value<quintptr>());
    ASSERT_NE(byIp, nullptr);
    page->table()->onComparatorChanged()(byIp);
    EXPECT_EQ(page->rows().front()->ip, silent.front());
    page->activateAddress(0);
    EXPECT_EQ(window->navigation()->depth(), 1);
    ASSERT_EQ(table->selectedRows().size(), 1);
    EXPECT_EQ(table->selectedRows().front()->ip(), silent.front());

    // Still silent a few refreshes later: nothing is told again.
    const int before = static_cast<int>(announced.size());
    QTest::qWait(11'000);
    EXPECT_EQ(announced.size(), before);

    // The faults go; every alert closes by itself, both times kept.
    for (const auto& ip : silent + QStringList{hot, slow})
        ASSERT_TRUE(simulator.setFaults(ip, {}));
    ASSERT_TRUE(spinUntil(
        [&] {
            return std::none_of(engine->alerts().begin(), engine->alerts().end(),
                                [](const AlertPtr& a) { return a->isOpen(); });
        },
        60'000));
    EXPECT_EQ(badge->count(), 0);
    for (const auto& a : engine->alerts())
        EXPECT_LT(a->openedAt, *a->closedAt);
    EXPECT_EQ(announced.size(), before);
    root.stop();
}

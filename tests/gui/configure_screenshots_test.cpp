// Renders the configure screen, a credential dialog and the clone page into PNG files for a
// person to look at. Runs only when VANTORQ_SCREENSHOT_DIR names a folder.
#include "gui/component/navigation.h"
#include "gui/configure/configure_dialogs.h"
#include "gui/configure/miner_configure_screen.h"
#include "gui/configure/pool_settings_page.h"
#include "gui/configure/settings_to_clone_screen.h"
#include "gui/configure/update_firmware_screen.h"
#include "gui/theme/app_style.h"
#include "support/configure_fakes.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

TEST(ConfigureScreenshots, Render) {
    const QString dir = qEnvironmentVariable("VANTORQ_SCREENSHOT_DIR");
    // An unset variable reads as an empty string, so unset and empty both skip, before any widget
    // is built.
    if (dir.isEmpty())
        GTEST_SKIP() << "VANTORQ_SCREENSHOT_DIR not set";
    applyAppTheme(*qApp);

    NavigationStack stack;
    stack.push(new Page("Vantorq Toolkit"));
    QList<MinerPtr> miners;
    for (int i = 1; i <= 8; ++i)
        miners.append(fakeMiner(QStringLiteral("10.0.4.%1").arg(10 + i), i % 3 ? "S19j Pro" : "S19 XP",
                                i % 2 ? "sd" : "nand", i == 5 ? std::nullopt : std::optional<QString>("xil"),
                                i % 4 ? "2024.03.1" : "2023.11.7"));
    // The services stay empty because nothing below presses a command button on this screen, only
    // a tick box.
    auto* screen = new MinerConfigureScreen(miners, ConfigureScreenServices{});
    stack.push(screen);
    stack.resize(1100, 700);
    stack.show();
    screen->rows().at(2)->box()->click();
    // Runs the event loop for a moment so that layout and painting are done before the grab. The
    // same wait comes before each picture.
    QTest::qWait(50);
    EXPECT_TRUE(stack.grab().save(dir + "/configure_screen.png"));

    auto* dialog = dialogAddApiKey(&stack, 7, "S19j Pro", [](auto) {});
    QTest::keyClicks(dialog->keyField(), "abc123");
    dialog->okButton()->click();
    QTest::qWait(50);
    EXPECT_TRUE(dialog->grab().save(dir + "/add_api_key_dialog.png"));
    dialog->reject();
    auto* password = dialogPasswordChange(&stack, 7, "S19j Pro", [](auto) {});
    QTest::keyClicks(password->currentField(), "old");
    QTest::keyClicks(password->newField(), "new1");
    // The repeat differs from the new password, so the picture shows the dialog after OK was
    // pressed on a mismatch.
    QTest::keyClicks(password->repeatField(), "new2");
    password->okButton()->click();
    QTest::qWait(50);
    EXPECT_TRUE(password->grab().save(dir + "/password_dialog.png"));
    // Closes the dialog before the stack moves on to the pool page.
    password->reject();

    auto* pools = new PoolSettingsPage(7, "S19j Pro");
    stack.push(pools);
    pools->row(0)->markerBox()->setCurrentIndex(0);
    Q_EMIT pools->row(0)->markerBox()->activated(0);
    QTest::keyClicks(pools->row(0)->addressField(), "stratum+tcp:pool.example.com:3333");
    // An IPv4 address has four parts, so {ip5} matches none of them.
    QTest::keyClicks(pools->row(0)->workerField(), "rig.{ip5}");
    pools->row(2)->markerBox()->setCurrentIndex(2);
    Q_EMIT pools->row(2)->markerBox()->activated(2);
    QTest::qWait(50);
    EXPECT_TRUE(stack.grab().save(dir + "/pool_page.png"));
    // Rows 0 and 2 were edited, and what they hold outlives the page. Emptying both keeps the
    // input out of pool pages opened later in this process.
    poolChange1State() = PoolChange::empty();
    poolChange3State() = PoolChange::empty();
    stack.pop();
    auto* firmware = new UpdateFirmwareScreen(
        miners.mid(0, 3), {}, [](QWidget*, const QString&, const QStringList&, auto onPicked) {
            onPicked(QString(testDataPath("configure/settings_view.json")));
        });
    stack.push(firmware);
    firmware->pickArea()->click();
    QTest::qWait(50);
    EXPECT_TRUE(stack.grab().save(dir + "/firmware_screen.png"));
    stack.pop();

    QFile file(testDataPath("configure/settings_view.json"));
    file.open(QIODevice::ReadOnly);
    QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    // Both calls change the object in place, so the two clone pages below start from the same
    // cleaned tree.
    cleanMinerSettingsJson(json);
    jsonTreeClean(json);
    auto* clone = new SettingsToCloneScreen(json, std::nullopt, true, {"10.0.4.1-10.0.4.254", "10.0.5.0/24"});
    stack.push(clone);
    // A click toggles the box, so the port's state differs from the one the page opened with when
    // the clone button is pressed.
    clone->rowBox({"ssh"}, "port")->click();
    clone->cloneButton()->click();
    QTest::qWait(50);
    EXPECT_TRUE(stack.grab().save(dir + "/clone_page.png"));
    // Deletion waits for the event loop, so the page is still there while the second one is pushed
    // and goes during the next wait.
    clone->deleteLater();
    // The same settings again, this time with a layout, the flag turned off and a single range.
    auto* clone2 = new SettingsToCloneScreen(json, AntminerConfigLayoutDto{}, false, {"10.0.4.1-10.0.4.254"});
    stack.push(clone2);
    // A taller window, so more of the settings fit into the picture.
    stack.resize(1100, 900);
    QTest::qWait(50);
    EXPECT_TRUE(stack.grab().save(dir + "/clone_page_same_model.png"));
}

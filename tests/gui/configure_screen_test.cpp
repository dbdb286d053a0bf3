#include "core/miners/cgminer.h"
#include "gui/component/navigation.h"
#include "gui/configure/configure_dialogs.h"
#include "gui/configure/miner_configure_screen.h"
#include "gui/configure/pool_settings_page.h"
#include "gui/configure/update_firmware_screen.h"
#include "support/configure_fakes.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// The screen on a navigation stack, with every command recorded instead of sent.
struct ConfigureScreenFixture {
    QStringList sent;
    NavigationStack stack;
    MinerConfigureScreen* screen;

    explicit ConfigureScreenFixture(QList<MinerPtr> miners) {
        ConfigureScreenServices services;
        // The names the recorder gives the catalogue commands the screen sends.
        const QMap<CommandKind, QString> names = {
            {CommandKind::reboot, "reboot"},
            {CommandKind::start, "start"},
            {CommandKind::stop, "stop"},
            {CommandKind::removeFirmware, "removeFirmware"},
            {CommandKind::changePassword, "changePassword"},
            {CommandKind::addApiKey, "addApiKey"},
            {CommandKind::removeApiKey, "removeApiKey"},
        };
        services.commands.command = [this, names](QStringList ips, MinerCommand command) {
            sent.append(names.value(command.kind, "?") + u' ' + ips.join(u','));
        };
        services.commands.changePools = [this](QStringList ips, ConfigureCommands::Pools) {
            sent.append("changePools " + ips.join(u','));
        };
        services.pickFile = [](QWidget*, const QString&, const QStringList&, auto onPicked) {
            onPicked(std::nullopt);
        };
        auto* bottom = new Page(QStringLiteral("Home"));
        stack.push(bottom);
        screen = new MinerConfigureScreen(std::move(miners), std::move(services));
        stack.push(screen);
        stack.resize(1000, 640);
        stack.show();
    }

    // isVisibleTo(screen) asks whether a row would show if the screen did. A row hidden by a
    // filter is left out, while one merely scrolled out of sight still counts.
    QStringList visibleRows() const {
        QStringList ips;
        for (auto* row : screen->rows())
            if (row->isVisibleTo(screen))
                ips.append(row->miner()->ip());
        return ips;
    }
};

// The captions in index order, so a position in the result is also the number to pass to
// setCurrentIndex.
QStringList captions(QComboBox* box) {
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result.append(box->itemText(i));
    return result;
}

// Waits up to two seconds for a modal window and returns null if none comes up. The predicate
// stores what it saw last, and qobject_cast passes null through, so callers need a single null
// check after their cast.
QWidget* modalWidget() {
    QWidget* w = nullptr;
    spinUntil([&] { return (w = QApplication::activeModalWidget()) != nullptr; }, 2000);
    return w;
}
} // namespace

TEST(ConfigureScreen, FiltersStartFromSharedValuesAndShowNoData) {
    ConfigureScreenFixture f({fakeMiner("10.0.0.1", "S19", "sd", "xil", "2.1"),
                              fakeMiner("10.0.0.2", "S19", "nand", std::nullopt, "1.9"),
                              fakeMiner("10.0.0.3", "S19", "sd", "xil", "2.1")});
    EXPECT_EQ(f.screen->filterBox(0)->currentText(), QStringLiteral("S19"));
    // The versions are 2.1, 1.9 and 2.1, so there is no shared value to start from, unlike the
    // model, which is S19 for all three.
    EXPECT_EQ(f.screen->filterBox(3)->currentText(), QStringLiteral("Any firmware"));
    // Each value appears once, after the "Any" entry, and the miner without a platform adds "No
    // data" at the end.
    EXPECT_EQ(captions(f.screen->filterBox(2)), QStringList({"Any platform", "Xil", "No data"}));
    EXPECT_EQ(captions(f.screen->filterBox(1)), QStringList({"Any install", "Sd", "Nand"}));

    f.screen->filterBox(2)->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice by the user, so the
    // test emits it by hand.
    Q_EMIT f.screen->filterBox(2)->activated(2);
    EXPECT_EQ(f.visibleRows(), QStringList({"10.0.0.2"}));
    EXPECT_EQ(f.screen->rowFor("10.0.0.2")->textLabel()->text(),
              QStringLiteral("10.0.0.2 | Install type: Nand | Platform: no data | fw: 1.9"));
    EXPECT_EQ(f.screen->rowFor("10.0.0.2")->cloneButton(), nullptr) << "no settings read, no clone button";
}

TEST(ConfigureScreen, UntickAllReachesHiddenMinersAndLeavesEveryButtonInert) {
    ConfigureScreenFixture f({fakeMiner("10.0.0.1", "S19"), fakeMiner("10.0.0.2", "S9")});
    f.screen->filterBox(0)->setCurrentIndex(1);
    Q_EMIT f.screen->filterBox(0)->activated(1);
    EXPECT_EQ(f.visibleRows(), QStringList({"10.0.0.1"}));
    QTest::mouseClick(f.screen->unselectAllButton(), Qt::LeftButton);
    // Back to the first entry, so the hidden row shows again and its tick can be read.
    f.screen->filterBox(0)->setCurrentIndex(0);
    Q_EMIT f.screen->filterBox(0)->activated(0);
    EXPECT_EQ(f.visibleRows(), QStringList({"10.0.0.1", "10.0.0.2"}));
    EXPECT_FALSE(f.screen->rowFor("10.0.0.2")->box()->isChecked()) << "the hidden miner was unticked too";

    ASSERT_EQ(f.screen->commandButtons().size(), 9);
    QStringList texts;
    for (QPushButton* button : f.screen->commandButtons()) {
        texts.append(button->text());
        QTest::mouseClick(button, Qt::LeftButton);
        // Lets a dialog that opens through a posted event come up before the check; without this
        // it could appear unnoticed after it.
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << button->text().toStdString();
    }
    EXPECT_EQ(texts, QStringList({"Update firmware", "Remove firmware", "Change password", "Add Api Key",
                                  "Remove Api Key", "Change Pools", "Stop", "Start", "Reboot"}));
    // Some commands open a page on the stack instead of a dialog, which the modal check in the
    // loop would not notice.
    EXPECT_EQ(f.stack.top(), f.screen) << "no page opened";
    EXPECT_TRUE(f.sent.isEmpty());
}

TEST(ConfigureScreen, RebootAsksFirstAndCancelSendsNothing) {
    ConfigureScreenFixture f({fakeMiner("10.0.0.1"), fakeMiner("10.0.0.2"), fakeMiner("10.0.0.3")});
    f.screen->rowFor("10.0.0.2")->box()->click();
    // Cancel has to come first: `sent` is not cleared between rounds, so the empty list can only
    // be expected before the confirmed reboot.
    for (bool confirm : {false, true}) {
        QTest::mouseClick(f.screen->commandButton("Reboot"), Qt::LeftButton);
        auto* dialog = qobject_cast<ConfirmDialog*>(modalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title(), QStringLiteral("Reboot miner"));
        EXPECT_EQ(dialog->message(), QStringLiteral("Reboot 2 miners?"));
        (confirm ? dialog->okButton() : dialog->cancelButton())->click();
        // The next round must not find the closing dialog through modalWidget() and take it for a
        // new one.
        spinUntil([] { return QApplication::activeModalWidget() == nullptr; }, 2000);
        EXPECT_EQ(f.sent, confirm ? QStringList({"reboot 10.0.0.1,10.0.0.3"}) : QStringList());
    }
}

// A control none of the chosen miners takes is greyed before the operator presses it, with the
// reason; one chosen miner that takes it is enough to offer it.
TEST(ConfigureScreen, ACommandNoChosenMinerTakesIsGreyedWithTheReason) {
    ConfigureScreenFixture f({fakeMiner("10.0.0.1"), std::make_shared<Cgminer>(QStringLiteral("10.0.0.9"))});
    ASSERT_FALSE(f.screen->commandButtons().isEmpty());
    for (QPushButton* button : f.screen->commandButtons()) {
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
        EXPECT_TRUE(button->toolTip().isEmpty()) << button->text().toStdString();
    }
    f.screen->rowFor("10.0.0.1")->box()->click();
    for (QPushButton* button : f.screen->commandButtons()) {
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
        EXPECT_EQ(button->toolTip(), QStringLiteral("Operation is not supported by Cgminer"))
            << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << button->text().toStdString();
    }
    EXPECT_EQ(f.stack.top(), f.screen);
    EXPECT_TRUE(f.sent.isEmpty());
    f.screen->rowFor("10.0.0.1")->box()->click();
    EXPECT_TRUE(f.screen->commandButton("Reboot")->isEnabled());
}

TEST(ConfigureScreen, ChangePoolsGoesOnlyToTheChosenMiners) {
    ConfigureScreenFixture f({fakeMiner("10.0.0.1"), fakeMiner("10.0.0.2")});
    f.screen->rowFor("10.0.0.1")->box()->click();
    QTest::mouseClick(f.screen->commandButton("Change Pools"), Qt::LeftButton);
    auto* page = qobject_cast<PoolSettingsPage*>(f.stack.top());
    ASSERT_NE(page, nullptr);
    // Submits the page as it opened, with no pool row touched. The recorder ignores the pools, so
    // the check is about the address alone.
    page->submitButton()->click();
    EXPECT_EQ(f.sent, QStringList({"changePools 10.0.0.2"}));
    // A timeout is not checked here; the expectation below reports it.
    spinUntil([&] { return f.stack.top() == f.screen; }, 2000);
    EXPECT_EQ(f.stack.top(), f.screen) << "the page closed";
}

TEST(ConfigureScreen, LastTaskErrorAndRefreshShowCurrentReadings) {
    // Two firmware versions, so the firmware filter does not start on the old value.
    auto miner = fakeMiner("10.0.0.1");
    ConfigureScreenFixture f({miner, fakeMiner("10.0.0.2", "S19", "sd", "xil", "2.0")});
    EXPECT_TRUE(f.screen->rowFor("10.0.0.1")->errorLabel()->isHidden());
    // The screen holds this same miner object, so the new version is what the refresh has to pick
    // up.
    miner->setFirmware(QStringLiteral("3.0"));
    QTest::mouseClick(f.screen->refreshButton(), Qt::LeftButton);
    EXPECT_TRUE(f.screen->rowFor("10.0.0.1")->textLabel()->text().endsWith("fw: 3.0"));
    EXPECT_EQ(f.screen->refreshButton()->toolTip(), QStringLiteral("Refresh"));
}

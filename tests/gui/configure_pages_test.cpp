#include "core/net/worker_pool.h"
#include "gui/component/navigation.h"
#include "gui/configure/configure_widgets.h"
#include "gui/configure/pool_settings_page.h"
#include "gui/configure/settings_to_clone_screen.h"
#include "gui/configure/update_firmware_screen.h"
#include "support/configure_fakes.h"
#include "support/test_support.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <gtest/gtest.h>

namespace {
// setCurrentIndex() alone does not emit activated(), which Qt keeps for choices made by the user,
// so the signal is emitted here to make the change count as one. In the pool rows index 0 is
// "Edit" and 2 is "Delete".
void choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    Q_EMIT box->activated(index);
}

// Puts the shared entries of all three pool rows back to empty. A failed assertion leaves a test
// before its closing reset, so each test also calls this at its start.
void resetPools() {
    poolChange1State() = PoolChange::empty();
    poolChange2State() = PoolChange::empty();
    poolChange3State() = PoolChange::empty();
}
} // namespace

TEST(ConfigurePoolPage, FreshPageEditValidationAndKeptEntries) {
    resetPools();
    std::optional<ChangePoolsTarget> result;
    {
        // This page lives in its own scope and is gone before the second one is built, so entries
        // seen there can only come from the shared state.
        PoolSettingsPage page(2, "S19");
        page.show();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(page.row(i)->markerBox()->currentText(), QStringLiteral("Leave without changes"));
            EXPECT_FALSE(page.row(i)->fields()->isVisible());
            EXPECT_EQ(page.row(i)->errorLabel()->error(), std::nullopt);
        }
        EXPECT_EQ(page.submitButton()->text(), QStringLiteral("Configure pools for 2 miners S19"));

        PoolRow* row = page.row(0);
        choose(row->markerBox(), 0);
        EXPECT_TRUE(row->fields()->isVisible());
        EXPECT_EQ(row->errorLabel()->error(), QStringLiteral("Address can not be empty"));
        // All three slashes are dropped as they are typed, so "//pool.io:3333/x" ends up as
        // "pool.io:3333x".
        QTest::keyClicks(row->addressField(), "stratum+tcp://pool.io:3333/x");
        EXPECT_EQ(row->addressField()->text(), QStringLiteral("stratum+tcp:pool.io:3333x"))
            << "\"/\" is dropped";
        QTest::keyClicks(row->passwordField(), "x");

        struct Case {
            const char* worker;
            std::optional<QString> error;
        };
        // A placeholder must be one of ip1 to ip4 and must be closed; empty braces count as an
        // unknown name, while a stray closing brace as in "a}b{ip1}" is accepted. Order matters:
        // the last row leaves "rig.{ip4}" in the field, and both the submitted pool and the
        // reopened page are checked against it.
        const std::vector<Case> cases = {
            {"rig.{ip5}", QStringLiteral("Not supported insertion: {ip5}, allowed: ip1, ip2, ip3, ip4")},
            {"rig.{ip4", QStringLiteral("A lack of \"}\" curly bracket")},
            {"{}", QStringLiteral("Not supported insertion: {}, allowed: ip1, ip2, ip3, ip4")},
            {"a}b{ip1}", std::nullopt},
            {"rig.{ip4}", std::nullopt},
        };
        for (const auto& c : cases) {
            row->workerField()->clear();
            QTest::keyClicks(row->workerField(), c.worker);
            EXPECT_EQ(row->errorLabel()->error(), c.error) << c.worker;
        }
        // Row 0 is edited, row 1 left alone and row 2 deleted, so one submit covers all three
        // outcomes.
        choose(page.row(2)->markerBox(), 2);
        QObject::connect(&page, &PoolSettingsPage::submitted,
                         [&](const ChangePoolsTarget& t) { result = t; });
        page.submit();
    }
    ASSERT_TRUE(result);
    const auto pools = result->toBaseMinerPools();
    EXPECT_EQ(pools[0], (BaseMinerPool{"stratum+tcp:pool.io:3333x", "rig.{ip4}", "x"}));
    EXPECT_EQ(pools[1], std::nullopt) << "Leave without changes sends no entry";
    EXPECT_EQ(pools[2], BaseMinerPool{}) << "Delete sends three empty texts";

    // Another count and model than before, to show that the kept entries do not depend on which
    // miners the page was opened for.
    PoolSettingsPage again(5, "S9");
    EXPECT_EQ(again.row(0)->markerBox()->currentText(), QStringLiteral("Edit"))
        << "entries are kept between visits";
    EXPECT_EQ(again.row(0)->workerField()->text(), QStringLiteral("rig.{ip4}"));
    EXPECT_EQ(again.row(2)->markerBox()->currentText(), QStringLiteral("Delete"));
    resetPools();
}

TEST(ConfigureFirmwareScreen, PickChecksAndStart) {
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    };
    std::optional<QString> nextPick;
    QString askedTitle;
    FilePicker picker = [&](QWidget*, const QString& title, const QStringList& extensions, auto onPicked) {
        askedTitle = title;
        EXPECT_EQ(extensions, QStringList({"tar.gz"}));
        onPicked(nextPick);
    };
    QStringList started;
    int threads = -1;
    UploadConcurrency::resetSharedText();
    NavigationStack stack;
    stack.push(new Page("Home"));
    auto* screen = new UpdateFirmwareScreen(
        {fakeMiner("10.0.0.1"), fakeMiner("10.0.0.2")},
        [&](FirmwareArchivePtr archive, QStringList ips, int amount) {
            started = QStringList{archive->path()} + ips;
            threads = amount;
        },
        picker);
    stack.push(screen);
    stack.show();
    EXPECT_EQ(screen->startButton()->text(), QStringLiteral("Update firmware for 2 miners S19"));
    EXPECT_EQ(screen->pickArea()->text(), QStringLiteral("No file selected"));
    screen->startButton()->click();
    EXPECT_TRUE(started.isEmpty()) << "nothing picked, nothing started";

    const QString pattern = QStringLiteral("Firmware file name has to match pattern \"*-update.tar.gz\"");
    struct Case {
        std::optional<QString> path;
        std::optional<QString> error;
    };
    const std::vector<Case> cases = {
        {write("fw-update.tar.gz", ""), QStringLiteral("File is empty")},
        {write("fw.tar.gz", "x"), pattern},
        // Another name than the others in any case: Windows folders do not tell case apart.
        {write("OLD-UPDATE.TAR.GZ", "x"), pattern},
        {write("s19-update.tar.gz", "archive"), std::nullopt},
        {std::nullopt, QStringLiteral("No file selected")}, // cancel after a valid pick
    };
    for (const auto& c : cases) {
        nextPick = c.path;
        screen->pickArea()->click();
        EXPECT_EQ(screen->fileError()->error(), c.error);
    }
    EXPECT_EQ(askedTitle, QStringLiteral("Select S19 firmware archive"));
    EXPECT_EQ(screen->pickArea()->text(), QStringLiteral("No file selected"));
    screen->startButton()->click();
    EXPECT_TRUE(started.isEmpty());

    // The thread amount: 5, then Infinite, then back.
    UploadConcurrencyInput* input = screen->threadInput();
    EXPECT_EQ(input->amountField()->text(), QStringLiteral("5"));
    EXPECT_TRUE(input->amountButton()->isChecked());
    input->infiniteButton()->click();
    EXPECT_TRUE(input->amountField()->text().isEmpty());
    EXPECT_TRUE(input->amountField()->isReadOnly());
    QTest::mouseClick(input->amountField(), Qt::LeftButton);
    EXPECT_EQ(input->amountField()->text(), QStringLiteral("1")) << "a tap on the read-only field gives 1";
    EXPECT_EQ(input->amountField()->selectedText(), QStringLiteral("1"));
    input->amountField()->selectAll();
    input->amountField()->insert("007"); // as pasted over the selection
    EXPECT_EQ(screen->threadCount()->state(), 7);
    EXPECT_EQ(input->amountField()->text(), QStringLiteral("7"));
    input->amountField()->selectAll();
    QTest::keyClick(input->amountField(), Qt::Key_Backspace);
    EXPECT_EQ(input->amountField()->text(), QStringLiteral("1")) << "an emptied field becomes 1, selected";
    EXPECT_EQ(input->amountField()->selectedText(), QStringLiteral("1"));

    nextPick = write("s19-update.tar.gz", "archive");
    screen->pickArea()->click();
    ASSERT_EQ(screen->pickedFile()->size, 7);
    // The digest of the bytes every miner will receive, as selectable text.
    EXPECT_EQ(screen->digestLabel()->text(),
              QStringLiteral("SHA-256: ") +
                  QCryptographicHash::hash("archive", QCryptographicHash::Sha256).toHex());
    EXPECT_TRUE(screen->digestLabel()->isVisibleTo(screen));
    EXPECT_TRUE(screen->digestLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    screen->startButton()->click();
    EXPECT_EQ(started, QStringList({*nextPick, "10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(threads, 1);
    UploadConcurrency::resetSharedText();
}

TEST(ConfigureFirmwareScreen, ArchiveIsHashedOffTheWindowThreadBeforeTheUpdateCanStart) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s19-update.tar.gz"));
    QByteArray bytes(8 * 1024 * 1024, 'a');
    bytes[12345] = 'b';
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    WorkerPool pool(WorkerPool::Options{2, 60'000});
    // The worker blocks until released: the screen must not wait for it.
    std::atomic<bool> release = false;
    std::atomic<bool> hashedOnAWorker = false;
    const QThread* window = QThread::currentThread();
    auto opener = [&](QString picked) -> QCoro::Task<FirmwareArchivePtr> {
        auto opened = pool.run([&, picked] {
            while (!release)
                QThread::msleep(5);
            hashedOnAWorker = QThread::currentThread() != window;
            return FirmwareArchive::open(picked);
        });
        co_return co_await std::move(opened);
    };
    FirmwareArchivePtr started;
    UploadConcurrency::resetSharedText();
    NavigationStack stack;
    stack.push(new Page("Home"));
    auto* screen = new UpdateFirmwareScreen(
        {fakeMiner("10.0.0.1")}, [&](FirmwareArchivePtr archive, QStringList, int) { started = archive; },
        [&](QWidget*, const QString&, const QStringList&, auto onPicked) { onPicked(path); }, opener);
    stack.push(screen);
    stack.show();
    screen->pickArea()->click();
    EXPECT_EQ(screen->digestLabel()->text(), UpdateFirmwareScreen::hashingText);
    EXPECT_FALSE(screen->startButton()->isEnabled()) << "nothing to send until the digest is known";
    release = true;
    ASSERT_TRUE(spinUntil([&] { return screen->archive() != nullptr; }, 10'000));
    EXPECT_TRUE(hashedOnAWorker);
    const QString digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(screen->digestLabel()->text(), QStringLiteral("SHA-256: ") + digest);
    ASSERT_TRUE(screen->startButton()->isEnabled());
    screen->startButton()->click();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->sha256(), digest);
    UploadConcurrency::resetSharedText();
}

// Text set through the accessibility interface (a screen reader, dictation, an autofill tool)
// counts like typed text in the pool fields and the thread amount.
TEST(ConfigurePages, TextSetThroughAccessibilityCountsLikeTypedText) {
    const auto set = [](QLineEdit* field, const QString& text) {
        QAccessible::queryAccessibleInterface(field)->setText(QAccessible::Value, text);
    };
    resetPools();
    std::optional<ChangePoolsTarget> result;
    {
        PoolSettingsPage page(2, "S19");
        page.show();
        PoolRow* row = page.row(0);
        choose(row->markerBox(), 0);
        ASSERT_EQ(row->errorLabel()->error(), QStringLiteral("Address can not be empty"));
        set(row->addressField(), QStringLiteral("stratum+tcp:pool.io:3333"));
        set(row->passwordField(), QStringLiteral("x"));
        set(row->workerField(), QStringLiteral("rig.{ip5}"));
        EXPECT_EQ(row->errorLabel()->error(),
                  QStringLiteral("Not supported insertion: {ip5}, allowed: ip1, ip2, ip3, ip4"));
        set(row->workerField(), QStringLiteral("rig.{ip4}"));
        EXPECT_EQ(row->errorLabel()->error(), std::nullopt);
        QObject::connect(&page, &PoolSettingsPage::submitted,
                         [&](const ChangePoolsTarget& t) { result = t; });
        page.submit();
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->toBaseMinerPools()[0], (BaseMinerPool{"stratum+tcp:pool.io:3333", "rig.{ip4}", "x"}));
    resetPools();

    UploadConcurrency::resetSharedText();
    int threads = -1;
    NavigationStack stack;
    stack.push(new Page("Home"));
    auto* screen = new UpdateFirmwareScreen(
        {fakeMiner("10.0.0.1")}, [&](FirmwareArchivePtr, QStringList, int amount) { threads = amount; },
        [](QWidget*, const QString&, const QStringList&, auto onPicked) { onPicked(std::nullopt); });
    stack.push(screen);
    stack.show();
    set(screen->threadInput()->amountField(), QStringLiteral("3"));
    EXPECT_EQ(screen->threadCount()->state(), 3);
    // "Infinite" empties the field from the program's side: that is no input, and stays Infinite.
    screen->threadInput()->infiniteButton()->click();
    EXPECT_EQ(screen->threadCount()->state(), 0);
    EXPECT_TRUE(screen->threadInput()->amountField()->text().isEmpty());
    UploadConcurrency::resetSharedText();
}

namespace {
// Loads the settings fixture and runs both cleaning steps on it in place, the one for miner
// settings first, so the clone pages start from the cleaned tree. If the file cannot be opened,
// the parse yields an empty object and the expected rows are missing.
QJsonObject cleanedSettings() {
    QFile file(testDataPath(QStringLiteral("configure/settings_view.json")));
    file.open(QIODevice::ReadOnly);
    QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    cleanMinerSettingsJson(json);
    jsonTreeClean(json);
    return json;
}
} // namespace

TEST(ConfigureClonePage, TreeTicksLayoutWarningAndBlockedSubset) {
    AntminerConfigLayoutDto layout;
    // One widget position is enough to make the layout available, so its tick box can be used
    // below.
    layout.lg = QMap<QString, QString>{{"hashrate", "0,0,6,4"}};
    std::optional<AntminerInputConfigDto> result;
    SettingsToCloneScreen page(cleanedSettings(), layout, false, {"10.0.0.1-10.0.0.9"});
    QObject::connect(&page, &SettingsToCloneScreen::submitted, [&](const auto& r) { result = r; });
    page.show();
    // rowBox() takes the path of parent groups and then the key, and gives null when the tree has
    // no such row. These groups must not be offered for cloning at all.
    for (const char* hidden : {"pools", "network", "password", "consts", "chains"})
        EXPECT_EQ(page.rowBox({"miner"}, hidden), nullptr) << hidden;
    EXPECT_EQ(page.rowBox({}, "network"), nullptr);
    EXPECT_EQ(page.warningLabel(), nullptr);
    EXPECT_EQ(page.whereLabel()->text(),
              QStringLiteral("<b>Clone settings</b><br>Where ips:<br>10.0.0.1-10.0.0.9"));

    // Everything starts ticked, so this click clears the whole miner group.
    page.rowBox({}, "miner")->click();
    EXPECT_FALSE(page.rowBox({"miner", "misc"}, "asic_boost")->isChecked())
        << "unticking a header unticks its rows";
    // Ticking one leaf ticks the headers above it but not its siblings. The result therefore has
    // asicBoost set while cooling stays empty.
    page.rowBox({"miner", "misc"}, "asic_boost")->click();
    EXPECT_TRUE(page.rowBox({}, "miner")->isChecked());
    EXPECT_TRUE(page.rowBox({"miner"}, "misc")->isChecked());

    // Takes out only the port while the rest of the ssh group stays ticked. That combination is
    // refused: no result is sent and the message names the group and the missing key.
    page.rowBox({"ssh"}, "port")->click();
    page.cloneButton()->click();
    EXPECT_FALSE(result);
    EXPECT_EQ(page.errorLabel()->error(),
              QStringLiteral("Group \"ssh\" needs \"port\": tick it as well, or untick the whole group"));
    page.rowBox({}, "ssh")->click(); // the whole group is now out
    page.layoutBox()->click();       // and the layout with it
    page.cloneButton()->click();
    // Both the ssh group and the layout were unticked, so they arrive as nullopt, meaning absent
    // rather than present with empty values.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ssh, std::nullopt);
    EXPECT_EQ(result->layout, std::nullopt);
    EXPECT_EQ(result->miner->misc->asicBoost, true);
    EXPECT_EQ(result->miner->cooling, std::nullopt);
}

TEST(ConfigureClonePage, AcrossModelsAndWithoutLayout) {
    std::optional<AntminerInputConfigDto> result;
    // No layout and the flag for cloning across models set. The page must then show the warning
    // and leave out the cooling, overclock and misc groups, which the page for a single model
    // keeps.
    SettingsToCloneScreen page(cleanedSettings(), std::nullopt, true, {});
    QObject::connect(&page, &SettingsToCloneScreen::submitted, [&](const auto& r) { result = r; });
    ASSERT_NE(page.warningLabel(), nullptr);
    EXPECT_EQ(page.warningLabel()->text(), SettingsToCloneScreen::crossModelWarning);
    for (const char* group : {"cooling", "overclock", "misc"})
        EXPECT_EQ(page.rowBox({"miner"}, group), nullptr) << group;
    EXPECT_NE(page.rowBox({}, "miner"), nullptr) << "the emptied group stays";
    EXPECT_FALSE(page.layoutBox()->isEnabled());
    EXPECT_EQ(page.layoutLabel()->text(),
              QStringLiteral("Layout (widget positions) - current miner has no layout"));
    // Cloned without touching a tick: the rows still offered go through as they are, so the ssh
    // port arrives as 22, and the missing layout does not block the submit.
    page.cloneButton()->click();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->layout, std::nullopt);
    EXPECT_EQ(result->ssh->port, 22);
}

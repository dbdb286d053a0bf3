// The configure screen against the fleet simulator: real discovery, unlock and commands over
// loopback sockets, driven through the screen's own buttons, dialogs and pages.
#include "core/miners/antminer.h"
#include "core/net/worker_pool.h"
#include "core/work/fleet.h"
#include "core/work/task_queue.h"
#include "core/work/tasks/base_notifiable_task.h"
#include "gui/component/navigation.h"
#include "gui/configure/configure_dialogs.h"
#include "gui/configure/configure_widgets.h"
#include "gui/configure/miner_configure_screen.h"
#include "gui/configure/pool_settings_page.h"
#include "gui/configure/settings_to_clone_screen.h"
#include "gui/configure/update_firmware_screen.h"
#include "support/real_clients.h"
#include "support/simulator_process.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
class ConfigureAgainstSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        pool = std::make_unique<WorkerPool>();
        TaskQueue::Options options;
        options.probes = MinerProbes::over(realClients(pool.get()));
        queue = std::make_unique<TaskQueue>(options);
        service = std::make_unique<Fleet>(queue.get());
        SimulatorProcess::Options simOptions;
        simOptions.count = 3;
        sim = std::make_unique<SimulatorProcess>(simOptions);
        ASSERT_TRUE(sim->start()) << sim->errorString().toStdString();
        // The factory password may go to the simulated fleet.
        UnlockGrant grant = queue->rememberedGrant();
        grant.ranges = UnlockGrant::rangesOf({sim->range()});
        queue->setRememberedGrant(grant);
        IpRangeMap ranges;
        ranges.insert(sim->range(), IpRangeInfo::create(true, "rack"));
        service->setIpRanges(ranges);
        ASSERT_TRUE(
            spinUntil([&] { return queue->currentTask() == nullptr && unlocked().size() == 3; }, 30'000))
            << unlocked().size();
        sim->clearRequests();
        ConfigureScreenServices services;
        services.commands = ConfigureCommands::fromFleet(service.get());
        services.tasks = queue.get();
        services.pickFile = [this](QWidget*, const QString&, const QStringList&, auto onPicked) {
            onPicked(archive);
        };
        stack.push(new Page("Home"));
        screen = new MinerConfigureScreen(unlocked(), std::move(services));
        stack.push(screen);
        stack.resize(1000, 700);
        stack.show();
    }
    void TearDown() override {
        service->shutdown();
        pool.reset();
        service.reset();
        queue.reset();
    }

    QList<MinerPtr> unlocked() const {
        QList<MinerPtr> result;
        for (const auto& miner : service->minersByIp())
            if (miner->readings().unlocked)
                result.append(miner);
        return result;
    }
    bool idle() const { return queue->currentTask() == nullptr && queue->taskQueue().isEmpty(); }

    // The row of `ip` once the miner's settings are read (its clone button shows).
    MinerSettingsWidget* rowWithSettings(const QString& ip) {
        // Looked up once and used across all the refreshes below, so a refresh has to keep the row
        // objects alive.
        MinerSettingsWidget* row = screen->rowFor(ip);
        const bool read = spinUntil(
            [&] {
                // The settings arrive in the background; each poll refreshes the selection so that
                // the row can show its button once they are there.
                screen->selection()->refresh();
                return row->cloneButton() != nullptr;
            },
            20'000);
        EXPECT_TRUE(read) << "the settings of an unlocked miner are read";
        // An EXPECT does not stop the test, so the null result tells the caller to.
        return read ? row : nullptr;
    }

    // Opens the clone page from `row`, clones, and waits until every known miner restarted.
    void cloneFrom(MinerSettingsWidget* row) {
        // The page does not open within the click, because the source's settings are read again
        // first. Hence the wait for the top of the stack to change.
        row->cloneButton()->click();
        SettingsToCloneScreen* page = nullptr;
        ASSERT_TRUE(spinUntil(
            [&] { return (page = qobject_cast<SettingsToCloneScreen*>(stack.top())) != nullptr; }, 10'000));
        // The clone page offers no row for the pools, so they cannot be ticked for copying.
        EXPECT_EQ(page->rowBox({"miner"}, "pools"), nullptr);
        page->cloneButton()->click();
        ASSERT_EQ(page->errorLabel()->error(), std::nullopt);
        // The restart is the last step for a miner, so three addresses with one, together with an
        // idle queue, mean the clone is over.
        ASSERT_TRUE(spinUntil(
            [&] { return sim->addressesWithRequest("POST", "/api/v1/mining/restart").size() == 3 && idle(); },
            20'000));
    }

    std::unique_ptr<WorkerPool> pool;
    std::unique_ptr<SimulatorProcess> sim;
    std::unique_ptr<TaskQueue> queue;
    std::unique_ptr<Fleet> service;
    NavigationStack stack;
    MinerConfigureScreen* screen = nullptr;
    std::optional<QString> archive;
};

// "a.b.c.d" → "rig.<c>x<d>"
QString expectedWorker(const QString& ip) {
    const QStringList parts = ip.split(u'.');
    return QStringLiteral("rig.%1x%2").arg(parts[2], parts[3]);
}
} // namespace

TEST_F(ConfigureAgainstSimulator, RebootReachesExactlyTheTwoChosenMiners) {
    const QStringList ips = sim->addresses();
    // Unticks the middle miner, so the selection has a gap and a command sent to a run of
    // neighbours would show.
    screen->rowFor(ips[1])->box()->click();
    QTest::mouseClick(screen->commandButton("Reboot"), Qt::LeftButton);
    auto* dialog = qobject_cast<ConfirmDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->message(), QStringLiteral("Reboot 2 miners?"));
    dialog->okButton()->click();
    // The idle queue matters as much as the count: by then a wrongly sent third reboot would have
    // arrived too, and the exact list below would reveal it.
    ASSERT_TRUE(spinUntil(
        [&] { return sim->addressesWithRequest("POST", "/api/v1/system/reboot").size() == 2 && idle(); },
        20'000));
    EXPECT_EQ(sim->addressesWithRequest("POST", "/api/v1/system/reboot"), QStringList({ips[0], ips[2]}));
}

TEST_F(ConfigureAgainstSimulator, PoolTemplateIsExpandedForEachMiner) {
    QTest::mouseClick(screen->commandButton("Change Pools"), Qt::LeftButton);
    auto* page = qobject_cast<PoolSettingsPage*>(stack.top());
    ASSERT_NE(page, nullptr);
    PoolRow* row = page->row(0);
    row->markerBox()->setCurrentIndex(0);
    Q_EMIT row->markerBox()->activated(0);
    QTest::keyClicks(row->addressField(), "stratum+tcp:pool.example:3333");
    // One template for all miners; the worker name each device receives is compared with
    // expectedWorker().
    QTest::keyClicks(row->workerField(), "rig.{ip3}x{ip4}");
    QTest::keyClicks(row->passwordField(), "x");
    page->submitButton()->click();
    ASSERT_TRUE(spinUntil(
        [&] { return sim->addressesWithRequest("POST", "/api/v1/settings").size() == 3 && idle(); }, 20'000));
    for (const QString& ip : sim->addresses()) {
        const auto posts = sim->requests({.ip = ip, .method = "POST", .path = "/api/v1/settings"});
        // Exactly one write per miner. The ASSERT also guards first() below, which needs a
        // non-empty list.
        ASSERT_EQ(posts.size(), 1) << ip.toStdString();
        const QJsonArray pools = posts.first().json().value("miner").toObject().value("pools").toArray();
        ASSERT_FALSE(pools.isEmpty());
        EXPECT_EQ(pools.at(0).toObject().value("user").toString(), expectedWorker(ip)) << ip.toStdString();
    }
    // The edited row keeps its input in state that outlives the page, so it is emptied for the
    // tests that follow.
    poolChange1State() = PoolChange::empty();
}

TEST_F(ConfigureAgainstSimulator, FirmwareUploadsRunOneAfterAnotherWithThreadAmountOne) {
    // The folder is removed when the test returns, so the uploads that read from it have to be
    // over by then; the wait below sees to that.
    QTemporaryDir dir;
    QFile file(dir.filePath("s19-update.tar.gz"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two MiB of filler, 2,097,152 bytes, which is the size the body check at the end compares
    // against.
    file.write(QByteArray(2 * 1024 * 1024, 'f'));
    // Closing flushes the buffered bytes, so the upload reads the complete file.
    file.close();
    // Has to be set before the pick area is clicked, since the picker hands out whatever is here
    // at that moment.
    archive = file.fileName();

    // The thread amount is text shared between screens. It is reset before the page opens, so an
    // earlier value cannot show up, and again at the end.
    UploadConcurrency::resetSharedText();
    QTest::mouseClick(screen->commandButton("Update firmware"), Qt::LeftButton);
    auto* firmware = qobject_cast<UpdateFirmwareScreen*>(stack.top());
    ASSERT_NE(firmware, nullptr);
    firmware->pickArea()->click();
    ASSERT_EQ(firmware->fileError()->error(), std::nullopt);
    // Selecting everything makes the insert replace the old text; otherwise the 1 would be added
    // to the digits already there.
    firmware->threadInput()->amountField()->selectAll();
    firmware->threadInput()->amountField()->insert("1");
    ASSERT_EQ(firmware->threadCount()->state(), 1);

    // Watch the uploads in flight through the task's per-miner progress.
    int peakRunning = 0;
    bool sawProgress = false;
    firmware->startButton()->click();
    ASSERT_TRUE(spinUntil(
        [&] {
            if (auto current = queue->currentTask()) {
                // Tasks of another type give null here and are passed over.
                if (auto task = std::dynamic_pointer_cast<BaseNotifiableTask>(current->task)) {
                    // This is only a sample at each poll, so a short overlap could slip between
                    // two of them. The timestamps compared below cover that gap.
                    peakRunning = std::max<int>(peakRunning, int(task->iterationsInFlight()));
                    sawProgress = sawProgress || task->iterationsInFlight() > 0;
                }
            }
            return sim->addressesWithRequest("POST", "/api/v1/firmware/update").size() == 3 && idle();
        },
        60'000));
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(peakRunning, 1);
    // One after another: each upload starts once the previous one was answered.
    auto uploads = sim->requests({.method = "POST", .path = "/api/v1/firmware/update"});
    ASSERT_EQ(uploads.size(), 3);
    // Sorted by arrival, so that neighbours in the list are consecutive uploads whatever order the
    // simulator returns them in.
    std::sort(uploads.begin(), uploads.end(),
              [](const auto& a, const auto& b) { return a.receivedAtMs < b.receivedAtMs; });
    for (int i = 1; i < 3; ++i) {
        // The response time is optional and is dereferenced on the next line, so it has to be
        // present.
        ASSERT_TRUE(uploads[i - 1].respondedAtMs);
        // Equal times pass, because both are whole milliseconds: an answer at 1200 and the next
        // upload at 1200 is in order, 1199 is an overlap.
        EXPECT_GE(uploads[i].receivedAtMs, *uploads[i - 1].respondedAtMs);
    }
    for (const auto& upload : uploads)
        EXPECT_EQ(upload.bodyBytes > 2 * 1024 * 1024, true) << "the whole archive was sent";
    UploadConcurrency::resetSharedText();
}

TEST_F(ConfigureAgainstSimulator, CloneWritesTheSettingsThenRestartsEveryKnownMiner) {
    const QStringList ips = sim->addresses();
    MinerSettingsWidget* row = rowWithSettings(ips[0]);
    ASSERT_TRUE(row);
    // The clone reaches every known miner, also one unticked here.
    screen->rowFor(ips[2])->box()->click();
    // An ASSERT inside the helper only leaves the helper. This wrapper turns its failure into one
    // that ends the test as well.
    ASSERT_NO_FATAL_FAILURE(cloneFrom(row));
    for (const QString& ip : ips) {
        const auto settings = sim->requests({.ip = ip, .method = "POST", .path = "/api/v1/settings"});
        const auto restart = sim->requests({.ip = ip, .method = "POST", .path = "/api/v1/mining/restart"});
        ASSERT_EQ(settings.size(), 1) << ip.toStdString();
        ASSERT_EQ(restart.size(), 1);
        EXPECT_LT(settings.first().seq, restart.first().seq) << "the restart follows the written settings";
        // value() on an absent key gives an undefined value, for which isNull() is false. The body
        // therefore has to carry "network" as an explicit null.
        EXPECT_TRUE(settings.first().json().value("network").isNull());
        EXPECT_TRUE(settings.first().json().value("ssh").isObject());
    }
}

// The clone page starts from what the source has now, not from the copy read at unlock: here a
// change made on the device by another writer since. A source whose settings cannot be read opens
// no page and says so in its row.
TEST_F(ConfigureAgainstSimulator, CloneStartsFromTheSettingsTheSourceHasNow) {
    const QStringList ips = sim->addresses();
    MinerSettingsWidget* row = rowWithSettings(ips[0]);
    ASSERT_TRUE(row);
    const auto source = std::dynamic_pointer_cast<Antminer>(row->miner());
    ASSERT_TRUE(source);

    // From here on the source answers the settings path with HTTP 500, so the fresh read before
    // the clone page fails.
    ASSERT_TRUE(sim->setFaults(ips[0], {QStringLiteral("http_500=/api/v1/settings")}));
    row->cloneButton()->click();
    // The flag must already be up when click() returns, or this wait would end before the read has
    // begun.
    ASSERT_TRUE(spinUntil([&] { return !screen->readingCloneSource(); }, 10'000));
    EXPECT_EQ(stack.top(), screen) << "no page from settings that could not be read";
    EXPECT_TRUE(row->errorLabel()->isVisibleTo(row));
    EXPECT_EQ(row->errorLabel()->text(),
              QStringLiteral("Clone settings: the miner's current settings could not be read"));
    EXPECT_NE(row->cloneButton(), nullptr) << "the held settings stay";
    // Lifts the fault before the write below, which uses the same path.
    ASSERT_TRUE(sim->setFaults(ips[0], {}));

    // A second client for the same device. Writing through it leaves the source object in the
    // screen unaware, so its held settings stay the old ones.
    Antminer elsewhere(ips[0], realClients(pool.get()));
    // This client was never unlocked itself, so it borrows the header of the one that was.
    elsewhere.setAuthHeader(source->authHeader());
    AntminerInputConfigDto change;
    change.ssh = AntminerConfigSshDto{true, 2222};
    auto written = track(elsewhere.updateSettings(change));
    // Finishing in time and finishing without an error are separate questions, so both are
    // asserted.
    ASSERT_TRUE(waitFor(written, 10'000));
    ASSERT_FALSE(written.hasError());
    // The write above was itself a POST to the settings path of ips[0]. Left in the record, it
    // would make two for that miner and break the count of one below.
    sim->clearRequests();

    ASSERT_NO_FATAL_FAILURE(cloneFrom(row));
    for (const QString& ip : ips) {
        const auto settings = sim->requests({.ip = ip, .method = "POST", .path = "/api/v1/settings"});
        ASSERT_EQ(settings.size(), 1) << ip.toStdString();
        // The whole object is compared, on the source as well: port 2222 can only come from the
        // write made elsewhere.
        EXPECT_EQ(settings.first().json().value("ssh").toObject(),
                  (QJsonObject{{"enabled", true}, {"port", 2222}}))
            << ip.toStdString();
    }
}

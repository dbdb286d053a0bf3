// Device command tasks through the queue against the fleet simulator: errors by address and the
// result card, refusals that send nothing, settings cloning, and the firmware upload's progress and
// bound on uploads in flight.

#include "core/miners/antminer.h"
#include "core/net/worker_pool.h"
#include "core/util/fd_limit.h"
#include "core/util/text_helpers.h"
#include "core/work/notification_service.h"
#include "core/work/task_history_store.h"
#include "core/work/task_queue.h"
#include "support/real_clients.h"
#include "support/simulator_process.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Builds one fleet entry for the simulator. A "firmware" kind gets an Antminer model and every
// other kind the generic one; the faults key is left out when the list is empty, so such a miner
// starts with none.
QJsonObject simulatedMiner(const QString& kind, const QStringList& faults = {}) {
    QJsonObject entry{{"kind", kind},
                      {"model", kind == QLatin1String("firmware") ? "Antminer S19j Pro" : "Sim ASIC X1"}};
    if (!faults.isEmpty())
        entry.insert("faults", QJsonArray::fromStringList(faults));
    return entry;
}

class TaskDeviceTest : public ::testing::Test {
protected:
    NotificationService notifications;
    TaskEnvironment env{nullptr, &notifications};
    std::unique_ptr<WorkerPool> pool;
    std::unique_ptr<TaskQueue> queue;

    void SetUp() override {
        raiseOpenFileLimit();
        pool = std::make_unique<WorkerPool>();
        // Short time-outs: a silent miner costs a second and a half, not the device defaults.
        AntminerRepository::Options timeouts;
        timeouts.client = {1'000, 1'500, 1'000};
        timeouts.longClient = {1'000, 1'500, 1'000};
        // The queue tries this password when it discovers firmware miners, which is why
        // discoverAll can hand back miners that are already unlocked.
        queue = std::make_unique<TaskQueue>(TaskQueue::Options{
            MinerProbes::over(realClients(pool.get(), timeouts)), QStringLiteral("tulip"), 64, env});
    }
    // The clients inside the queue were built over the raw pool pointer, so the queue has to go
    // first; in the opposite order it would hold a dangling pointer while shutting down.
    void TearDown() override {
        queue.reset();
        pool.reset();
    }

    // The whole fleet discovered (and its firmware miners unlocked) as the program's first scan does.
    MinersMap discoverAll(const SimulatorProcess& sim) {
        // The password may go to the simulated fleet.
        UnlockGrant grant = queue->rememberedGrant();
        grant.ranges = AddressSequence::fromAddresses(sim.addresses());
        queue->setRememberedGrant(grant);
        auto found =
            track(queue->discoverMiners(AddressSequence::fromAddresses(sim.addresses()), MinersMap{}, 0));
        EXPECT_TRUE(waitFor(found, 30'000));
        if (!found.isCompleted() || found.hasError())
            return {};
        return found.value();
    }

    // Null while no card was posted, so callers assert on it before dereferencing.
    std::shared_ptr<BaseNotification> lastCard() const {
        return notifications.notifications().isEmpty() ? nullptr : notifications.notifications().back();
    }
};

TEST_F(TaskDeviceTest, RebootWithOneSilentMinerRecordsItsErrorAndWarns) {
    SimulatorProcess sim(
        fleetOf({simulatedMiner("firmware"), simulatedMiner("firmware"), simulatedMiner("firmware")}));
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    const MinersMap miners = discoverAll(sim);
    ASSERT_EQ(miners.size(), 3);
    for (const auto& miner : miners)
        EXPECT_TRUE(miner->readings().unlocked) << miner->ip().toStdString();
    const QString silent = sim.addresses().at(1);
    ASSERT_TRUE(sim.setFaults(silent, {QStringLiteral("http_silent")}));
    sim.clearRequests();

    auto rebooted = track(queue->command(miners, MinerCommand::plain(CommandKind::reboot)));
    ASSERT_TRUE(waitFor(rebooted, 30'000));
    EXPECT_FALSE(rebooted.hasError());
    ASSERT_EQ(queue->taskHistory().size(), 1);
    const auto task = queue->taskHistory().front();
    EXPECT_EQ(task->name(), QStringLiteral("Reboot"));
    EXPECT_EQ(task->results().size(), 2u);
    ASSERT_EQ(task->errors().size(), 1u);
    EXPECT_NE(task->getErrorForIp(silent), nullptr);
    EXPECT_EQ(
        sim.addressesWithRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/system/reboot")).size(), 3);
    ASSERT_TRUE(lastCard());
    EXPECT_EQ(lastCard()->kind(), NotificationKind::warning);
    EXPECT_TRUE(lastCard()->message().endsWith(QStringLiteral("Error rate: 33%")));
}

TEST_F(TaskDeviceTest, AWholeErrorPageFromADeviceIsRecordedAsOneBoundedLine) {
    // A device that answers every request with a long HTML error page, line breaks and all.
    QByteArray page = "<html>\r\n<head><title>500</title></head>\r\n<body>\n";
    while (page.size() < 200'000)
        page += "<p>Internal\tfault\x07 <img src=x onerror=alert(1)></p>\r\n";
    page += "</body></html>\n";
    QTcpServer device;
    ASSERT_TRUE(device.listen(QHostAddress(QStringLiteral("127.78.61.2")), 80));
    QObject::connect(&device, &QTcpServer::newConnection, &device, [&device, &page] {
        while (QTcpSocket* socket = device.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &page] {
                if (!socket->peek(1 << 16).contains("\r\n\r\n"))
                    return;
                socket->readAll();
                socket->write(
                    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: " +
                    QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
                socket->disconnectFromHost();
            });
        }
    });
    const QString ip = QStringLiteral("127.78.61.2");
    AntminerRepository::Options timeouts;
    timeouts.client = {1'000, 5'000, 1'000};
    timeouts.longClient = {1'000, 5'000, 1'000};
    const MinersMap miners{{ip, std::make_shared<Antminer>(ip, realClients(pool.get(), timeouts))}};

    auto rebooted = track(queue->command(miners, MinerCommand::plain(CommandKind::reboot)));
    ASSERT_TRUE(waitFor(rebooted, 30'000));
    const auto task = queue->taskHistory().back();
    ASSERT_EQ(task->errors().size(), 1u);
    const QString shown = errorText(task->getErrorForIp(ip));
    EXPECT_TRUE(
        shown.startsWith(QStringLiteral("[500]: <html> <head><title>500</title></head> <body> <p>Internal "
                                        "fault <img")))
        << shown.toStdString();
    EXPECT_EQ(shown.size(), errorTextMaxChars);
    EXPECT_TRUE(shown.endsWith(u'\u2026'));
    EXPECT_FALSE(hasControlCharacters(shown));
    // The history keeps the same line, and reads a longer one written before as that line too.
    TaskRecord record = TaskRecord::of(*task);
    ASSERT_EQ(record.errors.size(), 1);
    EXPECT_EQ(record.errors.front(), (QPair<QString, QString>{ip, shown}));
    record.errors = {{ip, QString::fromUtf8(page)}};
    const auto stored = TaskRecord::fromJson(record.toJson());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->errors.front().second.size(), errorTextMaxChars);
    EXPECT_FALSE(hasControlCharacters(stored->errors.front().second));
}

TEST_F(TaskDeviceTest, CgminerInACommandMapFailsAtOnceAndIsSentNothing) {
    SimulatorProcess sim(fleetOf({simulatedMiner("firmware"), simulatedMiner("cgminer")}));
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    const MinersMap miners = discoverAll(sim);
    ASSERT_EQ(miners.size(), 2);
    const QString cgminer = sim.addresses("cgminer").front();
    ASSERT_EQ(miners.value(cgminer)->kindName(), QStringLiteral("Cgminer"));
    sim.clearRequests();

    auto stopped = track(queue->command(miners, MinerCommand::plain(CommandKind::stop)));
    ASSERT_TRUE(waitFor(stopped, 30'000));
    const auto task = queue->taskHistory().back();
    EXPECT_EQ(errorText(task->getErrorForIp(cgminer)),
              QStringLiteral("Operation is not supported by Cgminer"));
    EXPECT_EQ(task->getErrorForIp(sim.addresses("firmware").front()), nullptr);
    EXPECT_TRUE(sim.requests(RequestQuery{.ip = cgminer}).isEmpty());
}

// No kind takes locate yet: every miner is refused with its kind's name and no device hears a thing;
// sleep reaches the firmware miner as its stop of mining.
TEST_F(TaskDeviceTest, LocateIsRefusedByEveryKindBeforeAnythingIsSentAndSleepStopsMining) {
    SimulatorProcess sim(fleetOf({simulatedMiner("firmware"), simulatedMiner("cgminer")}));
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    const MinersMap miners = discoverAll(sim);
    ASSERT_EQ(miners.size(), 2);
    const QString cgminer = sim.addresses("cgminer").front();
    const QString firmware = sim.addresses("firmware").front();
    for (CommandKind kind : {CommandKind::locateOn, CommandKind::locateOff}) {
        sim.clearRequests();
        auto located = track(queue->command(miners, MinerCommand::plain(kind)));
        ASSERT_TRUE(waitFor(located, 30'000));
        const auto task = queue->taskHistory().back();
        EXPECT_EQ(errorText(task->getErrorForIp(cgminer)),
                  QStringLiteral("Operation is not supported by Cgminer"));
        EXPECT_EQ(errorText(task->getErrorForIp(firmware)),
                  QStringLiteral("Operation is not supported by Antminer"));
        EXPECT_TRUE(sim.requests(RequestQuery{}).isEmpty());
    }
    sim.clearRequests();
    auto slept = track(queue->command(miners, MinerCommand::plain(CommandKind::sleep)));
    ASSERT_TRUE(waitFor(slept, 30'000));
    EXPECT_EQ(queue->taskHistory().back()->name(), QStringLiteral("Sleep"));
    EXPECT_EQ(sim.addressesWithRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/mining/stop")),
              QStringList{firmware});
    EXPECT_TRUE(sim.requests(RequestQuery{.ip = cgminer}).isEmpty());
}

TEST_F(TaskDeviceTest, CloningToACgminerRecordsBothRefusals) {
    SimulatorProcess sim(fleetOf({simulatedMiner("firmware"), simulatedMiner("cgminer")}));
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    const MinersMap miners = discoverAll(sim);
    ASSERT_EQ(miners.size(), 2);
    const QString cgminer = sim.addresses("cgminer").front();
    const QString firmware = sim.addresses("firmware").front();
    sim.clearRequests();

    auto cloned = track(queue->cloneSettings(miners, AntminerInputConfigDto{}));
    ASSERT_TRUE(waitFor(cloned, 30'000));
    EXPECT_FALSE(cloned.hasError());
    ASSERT_EQ(queue->taskHistory().size(), 2);
    EXPECT_EQ(queue->taskHistory()[0]->name(), QStringLiteral("Clone settings"));
    EXPECT_EQ(errorText(queue->taskHistory()[0]->getErrorForIp(cgminer)),
              QStringLiteral("This operation is not supported"));
    EXPECT_EQ(errorText(queue->taskHistory()[1]->getErrorForIp(cgminer)),
              QStringLiteral("Operation is not supported by Cgminer"));
    EXPECT_EQ(queue->taskHistory()[0]->getErrorForIp(firmware), nullptr);
    EXPECT_EQ(queue->taskHistory()[1]->getErrorForIp(firmware), nullptr);
    // The restart went out only after the settings were written.
    const auto writes = sim.requests(RequestQuery{
        .ip = firmware, .method = QStringLiteral("POST"), .path = QStringLiteral("/api/v1/settings")});
    const auto restarts =
        sim.requests(RequestQuery{.ip = firmware, .path = QStringLiteral("/api/v1/mining/restart")});
    ASSERT_EQ(writes.size(), 1);
    ASSERT_EQ(restarts.size(), 1);
    EXPECT_GE(restarts.front().receivedAtMs, writes.front().respondedAtMs.value_or(0));
    EXPECT_TRUE(sim.requests(RequestQuery{.ip = cgminer}).isEmpty());
}

TEST_F(TaskDeviceTest, FirmwareUploadsEndAtOneAndStayWithinTheThreadAmount) {
    QJsonArray entries;
    for (int i = 0; i < 6; ++i)
        entries.append(simulatedMiner("firmware", {QStringLiteral("http_delay=300")}));
    SimulatorProcess sim(fleetOf(entries));
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    const MinersMap miners = discoverAll(sim);
    ASSERT_EQ(miners.size(), 6);
    const QString failing = sim.addresses().at(2);
    ASSERT_TRUE(sim.setFaults(
        failing, {QStringLiteral("http_delay=300"), QStringLiteral("http_500=/api/v1/firmware/update")}));
    sim.clearRequests();

    QTemporaryFile archive;
    ASSERT_TRUE(archive.open());
    archive.write(QByteArray(512 * 1024, 'f'));
    archive.flush();

    std::shared_ptr<UpdateFirmwareTask> task;
    QObject listener;
    QObject::connect(queue.get(), &TaskQueue::currentTaskChanged, &listener, [&](const QueuedTaskPtr& entry) {
        if (entry && !task)
            task = std::dynamic_pointer_cast<UpdateFirmwareTask>(entry->task);
    });
    auto updated = track(
        queue->command(miners, MinerCommand::updateFirmware(FirmwareArchive::open(archive.fileName()), 2)));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->maxIterationsInFlight(), 2);
    ASSERT_TRUE(waitFor(updated, 60'000));
    EXPECT_FALSE(updated.hasError());

    EXPECT_EQ(task->errors().size(), 1u);
    EXPECT_NE(task->getErrorForIp(failing), nullptr);
    ASSERT_EQ(task->iterationProgress().size(), 6u);
    for (const auto& [iteration, fraction] : task->iterationProgress())
        EXPECT_EQ(fraction, 1.0) << iteration;
    EXPECT_TRUE(task->iterationsProgress().isEmpty());
    const auto uploads = sim.requests(
        RequestQuery{.method = QStringLiteral("POST"), .path = QStringLiteral("/api/v1/firmware/update")});
    EXPECT_EQ(uploads.size(), 6);
    EXPECT_EQ(maxOverlap(uploads), 2);
}

namespace {
QByteArray randomBytes(qint64 size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

bool writeWhole(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString sha256Text(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
} // namespace

TEST_F(TaskDeviceTest, EveryMinerReceivesTheHashedBytesWhenTheFileIsReplacedMidTask) {
    QJsonArray entries;
    for (int i = 0; i < 3; ++i)
        entries.append(simulatedMiner("firmware", {QStringLiteral("http_delay=400")}));
    SimulatorProcess sim(fleetOf(entries));
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    const MinersMap miners = discoverAll(sim);
    ASSERT_EQ(miners.size(), 3);
    sim.clearRequests();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s19-update.tar.gz"));
    const QByteArray picked = randomBytes(2 * 1024 * 1024 + 5, 1);
    ASSERT_TRUE(writeWhole(path, picked));
    const FirmwareArchivePtr archive = FirmwareArchive::open(path);
    EXPECT_EQ(archive->sha256(), sha256Text(picked));

    // One upload at a time; once the first is in, another archive takes the file's name, as a
    // download or a copy into the folder would leave it.
    const auto uploads = [&sim] {
        return sim.requests(RequestQuery{.method = QStringLiteral("POST"),
                                         .path = QStringLiteral("/api/v1/firmware/update")});
    };
    auto updated = track(queue->command(miners, MinerCommand::updateFirmware(archive, 1)));
    ASSERT_TRUE(spinUntil([&] { return !uploads().isEmpty(); }, 30'000));
    const QString other = dir.filePath(QStringLiteral("other"));
    ASSERT_TRUE(writeWhole(other, randomBytes(picked.size(), 2)));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(other, path));
    EXPECT_LT(uploads().size(), 3) << "the file was replaced mid-task";
    ASSERT_TRUE(waitFor(updated, 60'000));

    const auto task = std::dynamic_pointer_cast<UpdateFirmwareTask>(queue->taskHistory().back());
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->errors().empty()) << qPrintable(errorText(task->errors().front().second));
    ASSERT_EQ(uploads().size(), 3);
    for (const auto& upload : uploads()) {
        const QJsonObject file = upload.upload.value(QStringLiteral("parts")).toArray()[1].toObject();
        EXPECT_EQ(file.value(QStringLiteral("sha256")).toString(), sha256Text(picked))
            << upload.ip.toStdString();
        EXPECT_EQ(file.value(QStringLiteral("bytes")).toInteger(), picked.size());
    }
    // The history names the archive and the digest every miner received.
    const QString details = QStringLiteral("Archive s19-update.tar.gz, SHA-256 ") + sha256Text(picked);
    EXPECT_EQ(task->details(), details);
    EXPECT_EQ(TaskRecord::of(*task).details, details);
    EXPECT_EQ(TaskRecord::fromJson(TaskRecord::of(*task).toJson())->details, details);
    // The task in the history no longer holds the file open.
    EXPECT_EQ(task->archive(), nullptr);
    EXPECT_EQ(archive.use_count(), 1);
}

} // namespace

// A second unlock with a mistyped password over miners that are unlocked already: every refusal is
// recorded under its miner, and every miner stays unlocked and still takes commands.
TEST_F(TaskDeviceTest, MistypedSecondUnlockLeavesUnlockedMinersUnlocked) {
    SimulatorProcess sim(
        fleetOf({simulatedMiner("firmware"), simulatedMiner("firmware"), simulatedMiner("firmware")}));
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    const MinersMap miners = discoverAll(sim);
    ASSERT_EQ(miners.size(), 3);
    for (const auto& miner : miners)
        ASSERT_TRUE(miner->readings().unlocked) << miner->ip().toStdString();

    auto unlocked = track(queue->unlock(miners, std::nullopt, QStringLiteral("tulpi"), false, false));
    ASSERT_TRUE(waitFor(unlocked, 30'000));
    const auto unlock = queue->taskHistory().back();
    EXPECT_EQ(unlock->name(), QStringLiteral("Unlock"));
    for (const auto& miner : miners) {
        EXPECT_EQ(errorText(unlock->getErrorForIp(miner->ip())),
                  QStringLiteral("Unauthorized - Invalid password"));
        EXPECT_TRUE(miner->readings().unlocked) << miner->ip().toStdString();
    }

    sim.clearRequests();
    auto rebooted = track(queue->command(miners, MinerCommand::plain(CommandKind::reboot)));
    ASSERT_TRUE(waitFor(rebooted, 30'000));
    EXPECT_TRUE(queue->taskHistory().back()->errors().empty());
    EXPECT_EQ(
        sim.addressesWithRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/system/reboot")).size(), 3);
}

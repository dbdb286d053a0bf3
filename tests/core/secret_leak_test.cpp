// Runs every command that carries a secret (unlock by password and by API key, password change,
// API key add and delete, and their failing forms) through the task queue against the fleet
// simulator, with every Qt log category at debug level, and then looks for the passwords, the
// API keys and the tokens the miners issued in everything the program said or wrote: log
// messages, cards, task errors, whatever reached the process's standard output and error, and
// every file under its home, data, settings and temp folders.

#include "core/miners/antminer.h"
#include "core/net/worker_pool.h"
#include "core/storage/range_list.h"
#include "core/storage/range_store.h"
#include "core/util/app_exception.h"
#include "core/util/fd_limit.h"
#include "core/work/app_settings.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "support/real_clients.h"
#include "support/simulator_process.h"
#include "support/test_support.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

namespace {

// Every message of every thread, whatever its category or level.
QMutex capturedMutex;
QStringList captured;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    {
        QMutexLocker lock(&capturedMutex);
        captured << QStringLiteral("[%1] %2").arg(
            QString::fromLatin1(context.category ? context.category : ""), text);
    }
    // Also written out the ordinary way (to the standard error, which the test sends to a file).
    if (previousHandler)
        previousHandler(type, context, text);
}

// Sends the process's standard output and error to files while it lives, then back.
class OutputToFiles {
public:
    explicit OutputToFiles(const QString& folder) {
        flushAll();
        for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
            const QString path = folder + (fd == STDOUT_FILENO ? "/stdout.txt" : "/stderr.txt");
            const int file = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            saved_.push_back(::dup(fd));
            ::dup2(file, fd);
            ::close(file);
        }
    }
    ~OutputToFiles() { restore(); }
    void restore() {
        if (saved_.empty())
            return;
        flushAll();
        ::dup2(saved_[0], STDOUT_FILENO);
        ::dup2(saved_[1], STDERR_FILENO);
        for (int fd : saved_)
            ::close(fd);
        saved_.clear();
    }

private:
    static void flushAll() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
    }
    std::vector<int> saved_;
};

// Distinct enough that no reading or address can contain one by chance.
const QString factoryPassword = QStringLiteral("Unlock-Pw-6b1e93f2");
const QString wrongPassword = QStringLiteral("Wrong-Pw-0c77d5aa");
const QString newPassword = QStringLiteral("Changed-Pw-52f0be19");
const QString apiKey = QStringLiteral("Api-Key-9d3c4e07a1");
const QString presetApiKey = QStringLiteral("Preset-Key-e85a2c6d");
const QString wrongApiKey = QStringLiteral("Wrong-Key-31b7f04c");

class SecretLeakTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    NotificationService notifications;
    TaskEnvironment env{nullptr, &notifications};
    std::unique_ptr<WorkerPool> pool;
    std::unique_ptr<TaskQueue> queue;
    std::vector<std::shared_ptr<AnyTask>> tasks;
    std::unique_ptr<OutputToFiles> output;

    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        raiseOpenFileLimit();
        pool = std::make_unique<WorkerPool>();
    }

    // From here on, everything the program may write lands below one folder, read back at the end
    // (the simulator's own fleet file is written before), and every log category speaks.
    void captureEverything() {
        for (const char* name :
             {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
            const QString folder = home.filePath(QString::fromLatin1(name));
            ASSERT_TRUE(QDir().mkpath(folder));
            qputenv(name, folder.toLocal8Bit());
        }
        qputenv("QT_LOGGING_RULES", "*.debug=true");
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        previousHandler = qInstallMessageHandler(captureMessage);
        output = std::make_unique<OutputToFiles>(home.path());
        // The program's own options: read from its settings file, which is among those inspected.
        TaskQueue::Options options = TaskQueue::optionsFrom(AppSettings());
        AntminerRepository::Options timeouts;
        timeouts.client = {2'000, 3'000, 2'000};
        timeouts.longClient = {2'000, 3'000, 2'000};
        options.probes = MinerProbes::over(realClients(pool.get(), timeouts));
        options.environment = env;
        queue = std::make_unique<TaskQueue>(std::move(options));
        queue->setMaxIterationsInFlight(64);
    }

    void TearDown() override {
        output.reset();
        queue.reset();
        pool.reset();
        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());
        qunsetenv("QT_LOGGING_RULES");
    }

    // Runs a queue operation to its end and keeps its task for the error check.
    template <typename T> void run(QCoro::Task<T> task) {
        const auto pending = track(std::move(task));
        ASSERT_TRUE(waitFor(pending, 60'000));
        EXPECT_FALSE(pending.hasError()) << errorText(pending.error()).toStdString();
        for (const auto& finished : queue->taskHistory())
            if (std::find(tasks.begin(), tasks.end(), finished) == tasks.end())
                tasks.push_back(finished);
    }

    // Everything shown or logged: messages, cards, task errors.
    QStringList everythingSaid() const {
        QStringList said;
        {
            QMutexLocker lock(&capturedMutex);
            said = captured;
        }
        for (const auto& card : notifications.notifications())
            said << card->title().value_or(QString()) + u'\n' + card->message();
        for (const auto& task : tasks)
            for (const auto& [iteration, error] : task->errors())
                said << task->name() + u' ' + errorText(error);
        return said;
    }
};

// The tokens the miners issued, as the program sent them back in its requests (the simulator's
// state gives only their number; its request log keeps every header).
QSet<QString> sentTokens(const SimulatorProcess& sim) {
    QSet<QString> tokens;
    for (const SimulatedRequest& request : sim.requests(RequestQuery{.protocol = QStringLiteral("http")})) {
        const QString auth = request.header(QStringLiteral("authorization"));
        if (auth.startsWith(QLatin1String("Bearer ")))
            tokens << auth.mid(7).trimmed();
    }
    tokens.remove(QString());
    return tokens;
}

int issuedTokenCount(const SimulatorProcess& sim, const QStringList& ips) {
    int count = 0;
    for (const QString& ip : ips)
        count += sim.minerState(ip).value(QLatin1String("tokens")).toInt();
    return count;
}

} // namespace

TEST_F(SecretLeakTest, NoPasswordKeyOrTokenInAnyOutputOrFile) {
    QJsonArray miners;
    for (int i = 0; i < 3; ++i)
        miners.append(QJsonObject{
            {"kind", "firmware"},
            {"model", "Antminer S19j Pro"},
            {"password", factoryPassword},
            {"api_keys", QJsonArray{QJsonObject{{"key", presetApiKey}, {"description", "preset"}}}}});
    SimulatorProcess::Options options;
    options.fleet = {{"miners", miners}};
    SimulatorProcess sim(options);
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    const QStringList ips = sim.addresses();
    captureEverything();

    // The range list is stored as the program does, so the store is among the files inspected.
    RangeList ranges;
    ranges.addStorageSync(std::make_shared<RangeStore>());
    ranges.addRange(sim.range(), IpRangeInfo::create(true, QStringLiteral("racks")));

    // Discovery tries the factory password of the settings (not this fleet's): all stay locked.
    auto found = track(queue->discoverMiners(AddressSequence::fromAddresses(ips), MinersMap{}, 0));
    ASSERT_TRUE(waitFor(found, 60'000));
    ASSERT_FALSE(found.hasError()) << errorText(found.error()).toStdString();
    const MinersMap fleet = found.value();
    ASSERT_EQ(fleet.size(), ips.size());

    // Failing forms first: their errors are where a secret would most likely be quoted back.
    run(queue->unlock(fleet, std::nullopt, wrongPassword));
    run(queue->unlock(fleet, wrongApiKey, std::nullopt));
    for (const auto& miner : fleet)
        EXPECT_FALSE(miner->readings().unlocked) << miner->ip().toStdString();

    run(queue->unlock(fleet, std::nullopt, factoryPassword));
    for (const auto& miner : fleet)
        EXPECT_TRUE(miner->readings().unlocked) << miner->ip().toStdString();
    EXPECT_GE(issuedTokenCount(sim, ips), int(ips.size()));
    run(queue->updateSummary(fleet)); // authenticated reads carry the token

    run(queue->command(
        fleet, MinerCommand::addApiKey(apiKey, QStringLiteral("ops key")))); // then unlocks with the new key
    run(queue->updateSummary(fleet));
    // Refused (wrong current password); the unlock with the new password that follows fails too.
    run(queue->command(fleet, MinerCommand::changePassword(wrongPassword, newPassword)));
    run(queue->unlock(fleet, std::nullopt, factoryPassword));
    run(queue->command(fleet, MinerCommand::changePassword(factoryPassword, newPassword)));
    run(queue->unlock(fleet, std::nullopt, newPassword));
    run(queue->command(fleet,
                       MinerCommand::removeApiKey(apiKey))); // then unlocks with the remembered password
    run(queue->command(fleet, MinerCommand::removeApiKey(presetApiKey)));
    run(queue->updateSummary(fleet));
    const QSet<QString> tokens = sentTokens(sim);
    EXPECT_GE(tokens.size(), qsizetype(ips.size())) << "a token per miner was used";

    // The commands reached the miners: otherwise the search below proves nothing.
    for (const QString& ip : ips) {
        const QJsonObject state = sim.minerState(ip);
        EXPECT_EQ(state.value(QLatin1String("password")).toString(), newPassword) << ip.toStdString();
        EXPECT_TRUE(state.value(QLatin1String("api_keys")).toArray().isEmpty()) << ip.toStdString();
    }
    EXPECT_FALSE(tasks.empty());
    bool sawErrors = false;
    for (const auto& task : tasks)
        sawErrors = sawErrors || !task->errors().empty();
    EXPECT_TRUE(sawErrors) << "the failing commands recorded their errors";

    ranges.closeStorage();
    AppSettings().sync();
    output->restore(); // what follows reports to the console again; the two files are inspected below
    EXPECT_GT(QFileInfo(home.filePath("stderr.txt")).size(), 0) << "the log went to the standard error";
    {
        QMutexLocker lock(&capturedMutex);
        EXPECT_FALSE(captured.isEmpty()) << "debug output was captured";
    }

    QStringList secrets{factoryPassword, wrongPassword, newPassword, apiKey, presetApiKey, wrongApiKey};
    for (const QString& token : std::as_const(tokens))
        secrets << token;

    const QStringList said = everythingSaid();
    for (const QString& secret : std::as_const(secrets)) {
        for (const QString& line : said)
            EXPECT_FALSE(line.contains(secret)) << "secret in output: " << line.toStdString();
    }

    int filesRead = 0;
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray bytes = file.readAll();
        ++filesRead;
        for (const QString& secret : std::as_const(secrets)) {
            const QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
            EXPECT_FALSE(bytes.contains(secret.toUtf8()) || bytes.contains(utf16))
                << "secret " << secret.toStdString() << " in " << path.toStdString();
        }
    }
    EXPECT_GT(filesRead, 0) << "the range store was written below the test's home";
}

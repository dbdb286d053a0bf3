// The firmware miner against the fleet simulator: discovery, refresh, readings, unlock, commands,
// pool and password changes, and the cgminer devices that turn out to be firmware miners.

#include "core/miners/antminer.h"
#include "core/miners/cgminer.h"
#include "core/net/worker_pool.h"
#include "support/simulator_process.h"
#include "support/test_support.h"

#include <QJsonDocument>
#include <QSet>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

QJsonObject pool(const QString& url, const QString& user, const QString& pass) {
    return {{"url", url}, {"user", user}, {"pass", pass}};
}

QJsonObject firmwareEntry(const QJsonObject& extra = {}) {
    QJsonObject o{{"kind", "firmware"}, {"model", "Antminer S19j Pro"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

enum AntminerIndex {
    healthy,
    onePool,
    summaryFails,
    noHrMeasure,
    powerUsageOnly,
    withApiKey,
    cgminerOnly,
    passwordChange,
    commands,
    stalePools,
    unlockTwice,
    cacheRefresh,
    relockByToken,
    relockByKey,
    overlappingReads,
    minerCount
};

class AntminerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SimulatorProcess::Options options;
        options.fleet = {
            {"miners", QJsonArray{
                           firmwareEntry(),
                           firmwareEntry({{"pools", QJsonArray{pool("stratum+tcp://only.example:3333",
                                                                    "farm.only", "x")}}}),
                           firmwareEntry({{"faults", QJsonArray{"http_500=/api/v1/summary"}}}),
                           firmwareEntry({{"faults", QJsonArray{"no_hr_measure"}}}),
                           firmwareEntry({{"faults", QJsonArray{"power_usage_only"}}}),
                           firmwareEntry({{"api_keys", QJsonArray{"valid-key"}}}),
                           QJsonObject{{"kind", "cgminer"}, {"model", "Antminer S9"}},
                           firmwareEntry(),
                           firmwareEntry(),
                           firmwareEntry(),
                           firmwareEntry({{"api_keys", QJsonArray{"twice-key"}}}),
                           firmwareEntry(),
                           firmwareEntry(),
                           firmwareEntry({{"api_keys", QJsonArray{"relock-key"}}}),
                           firmwareEntry(),
                       }}};
        simulator = new SimulatorProcess(options);
        started = simulator->start();
        workers = new WorkerPool();
        clients = MinerClients::over(workers);
    }
    static void TearDownTestSuite() {
        clients.reset();
        delete workers;
        workers = nullptr;
        delete simulator;
        simulator = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(started) << simulator->errorString().toStdString();
        ASSERT_EQ(simulator->addresses().size(), minerCount);
        simulator->clearRequests();
    }

    static QString ip(AntminerIndex index) { return simulator->addresses().at(index); }

    static std::shared_ptr<Antminer> discover(const QString& address, MinerPtr existing = nullptr) {
        return std::dynamic_pointer_cast<Antminer>(
            finishTask(Antminer::discoverMiner(clients, address, std::move(existing))));
    }

    static QList<SimulatedRequest> requests(const QString& address, const QString& method,
                                            const QString& path) {
        return simulator->requests(RequestQuery{address, QStringLiteral("http"), method, path});
    }

    static QJsonArray devicePools(const QString& address) {
        return simulator->minerState(address)
            .value(QStringLiteral("settings"))
            .toObject()
            .value(QStringLiteral("miner"))
            .toObject()
            .value(QStringLiteral("pools"))
            .toArray();
    }

    static inline SimulatorProcess* simulator = nullptr;
    static inline WorkerPool* workers = nullptr;
    static inline MinerClientsPtr clients;
    static inline bool started = false;
};

} // namespace

TEST_F(AntminerTest, DiscoveryReadsInfoSummaryAndStatus) {
    const auto miner = discover(ip(healthy));
    ASSERT_TRUE(miner);
    ASSERT_TRUE(miner->info());
    EXPECT_EQ(miner->readings().model, QStringLiteral("Antminer S19j Pro"));
    EXPECT_EQ(miner->readings().firmware, miner->info()->fwVersion);
    EXPECT_EQ(miner->readings().platform, miner->info()->platform);
    EXPECT_EQ(miner->readings().installType, miner->info()->installType);
    EXPECT_EQ(miner->notRespondingCount(), 0);
    // About 104,000 GH/s from the device, shown as about 104 TH/s.
    EXPECT_EQ(miner->readings().hashrateMeasure, HrMeasureEnum::tHs);
    ASSERT_TRUE(miner->readings().hashrate);
    EXPECT_GT(*miner->readings().hashrate, 50.0);
    EXPECT_LT(*miner->readings().hashrate, 200.0);
    ASSERT_TRUE(miner->readings().fanSpeed);
    EXPECT_FALSE(miner->readings().fanSpeed->isEmpty());
    EXPECT_TRUE(miner->readings().chipTemp);
    EXPECT_TRUE(miner->readings().boardTemp);
    EXPECT_TRUE(miner->readings().power);
    EXPECT_TRUE(miner->readings().uptime);
    // One board per chain of the summary, its rate in GH/s: together about the miner's own rate
    // (a unit taken wrong is a factor of a thousand).
    const auto summary = finishTask(clients->client<AntminerApi>()->updateSummary(miner->endpoint()));
    ASSERT_TRUE(summary);
    const auto& chains = summary->chains;
    ASSERT_FALSE(chains.isEmpty());
    ASSERT_EQ(miner->readings().boards.size(), chains.size());
    double boardsGhs = 0;
    for (qsizetype i = 0; i < chains.size(); ++i) {
        const BoardReading& board = miner->readings().boards.at(i);
        EXPECT_EQ(board.index, chains.at(i).id);
        // Read again a moment later: the device's temperatures move a little.
        ASSERT_TRUE(board.chipTemp);
        EXPECT_NEAR(board.chipTemp->max, chains.at(i).chipTemp.max, 5);
        EXPECT_EQ(board.boardTemp.has_value(), chains.at(i).pcbTemp.has_value());
        EXPECT_TRUE(board.hardwareErrors);
        ASSERT_TRUE(board.hashrateGhs);
        boardsGhs += *board.hashrateGhs;
    }
    const double minerGhs = hashrateGhsOf(miner->readings()).value_or(0);
    EXPECT_GT(boardsGhs, 0.5 * minerGhs);
    EXPECT_LT(boardsGhs, 2.0 * minerGhs);
    ASSERT_TRUE(miner->status());
    EXPECT_FALSE(miner->readings().unlocked) << "no authentication yet";
    EXPECT_FALSE(miner->settings());
    EXPECT_EQ(miner->toString(), miner->ip() + QStringLiteral(" | Antminer S19j Pro"));

    // A second discovery keeps the same miner and replaces its info.
    const auto again = discover(ip(healthy), miner);
    EXPECT_EQ(again, miner);
    EXPECT_EQ(requests(ip(healthy), QStringLiteral("GET"), QStringLiteral("/api/v1/info")).size(), 2);
}

TEST_F(AntminerTest, DiscoveryFindsNothingWhereTheFirmwareApiDoesNotAnswer) {
    EXPECT_FALSE(discover(simulator->addresses().first().section(u'.', 0, 1) + QStringLiteral(".250.250")));
    EXPECT_FALSE(discover(ip(cgminerOnly))) << "a cgminer device has no firmware API";

    // Another kind already known at the address: not even asked.
    const MinerPtr cgminer = std::make_shared<Cgminer>(ip(healthy), clients);
    EXPECT_FALSE(discover(ip(healthy), cgminer));
    EXPECT_TRUE(requests(ip(healthy), {}, {}).isEmpty());
}

TEST_F(AntminerTest, SummaryFailureCountsAndLeavesTheInfoReadings) {
    const auto miner = discover(ip(summaryFails));
    ASSERT_TRUE(miner);
    EXPECT_EQ(miner->notRespondingCount(), 1);
    EXPECT_FALSE(miner->readings().hashrate);
    EXPECT_FALSE(miner->readings().power);
    EXPECT_EQ(miner->readings().model, QStringLiteral("Antminer S19j Pro"));

    finishTask(miner->updateStatisticsInfo());
    EXPECT_EQ(miner->notRespondingCount(), 2);
}

TEST_F(AntminerTest, ReadingsFollowTheDevicesUnitsAndPowerFields) {
    // Without "hr_measure" the summary is in TH/s; normalising from GH/s would show GH/s.
    const auto terahash = discover(ip(noHrMeasure));
    ASSERT_TRUE(terahash);
    EXPECT_EQ(terahash->info()->hrMeasure, HrMeasureEnum::tHs);
    EXPECT_EQ(terahash->readings().hashrateMeasure, HrMeasureEnum::tHs);
    EXPECT_GT(*terahash->readings().hashrate, 50.0);
    // Its boards' rates are turned into GH/s from the same unit: together about the miner's rate.
    double boardsGhs = 0;
    for (const BoardReading& board : terahash->readings().boards)
        boardsGhs += board.hashrateGhs.value_or(0);
    const double minerGhs = hashrateGhsOf(terahash->readings()).value_or(0);
    EXPECT_GT(boardsGhs, 0.5 * minerGhs);
    EXPECT_LT(boardsGhs, 2.0 * minerGhs);

    // Power only as a fractional "power_usage": the fraction is dropped, not rounded.
    const auto usageOnly = discover(ip(powerUsageOnly));
    ASSERT_TRUE(usageOnly);
    const auto summary = finishTask(clients->client<AntminerApi>()->updateSummary(usageOnly->endpoint()));
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->powerConsumption);
    const double usage = *summary->powerUsage;
    EXPECT_GT(usage - std::floor(usage), 0.5);
    // That very answer, stored as the refresh stores it (the device's figure moves between reads).
    usageOnly->applySummary(*summary);
    EXPECT_EQ(usageOnly->readings().power, static_cast<int>(std::floor(usage)));
}

TEST_F(AntminerTest, ReadingsOfAMinerWithNothingReadAreAbsent) {
    QUrl opened;
    auto browsing = std::make_shared<MinerClients>(*clients);
    browsing->openUrl = [&opened](const QUrl& url) { opened = url; };
    Antminer miner(QStringLiteral("127.0.0.7"), browsing);
    EXPECT_FALSE(miner.readings().model || miner.readings().hashrate || miner.readings().hashrateMeasure ||
                 miner.readings().power || miner.readings().uptime || miner.readings().fanSpeed ||
                 miner.readings().chipTemp || miner.readings().boardTemp || miner.readings().platform ||
                 miner.readings().firmware);
    EXPECT_FALSE(miner.readings().unlocked);
    EXPECT_EQ(miner.toString(), QStringLiteral("127.0.0.7 | null"));
    EXPECT_EQ(miner.kindName(), QStringLiteral("Antminer"));

    auto open = miner.openDashboard();
    ASSERT_TRUE(open);
    (*open)();
    EXPECT_EQ(opened, QUrl(QStringLiteral("http://127.0.0.7")));
}

TEST_F(AntminerTest, UnlockWithPasswordGetsATokenAndReadsTheSettingsOnce) {
    const auto miner = discover(ip(healthy));
    ASSERT_TRUE(miner);
    EXPECT_EQ(taskFailure(miner->unlock(QStringLiteral("tulip"), std::nullopt)), QString());
    ASSERT_TRUE(miner->authHeader());
    EXPECT_EQ(miner->authHeader()->header.first, QStringLiteral("Authorization"));
    EXPECT_TRUE(miner->readings().unlocked);

    // The settings follow in the background, with the layout of its own request.
    ASSERT_TRUE(
        spinUntil([&] { return miner->settings().has_value() && miner->settings()->layout.has_value(); }));
    EXPECT_TRUE(miner->settings()->layout->lg.has_value());

    finishTask(miner->updateStatisticsInfo(true));
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(requests(ip(healthy), QStringLiteral("GET"), QStringLiteral("/api/v1/settings")).size(), 1)
        << "settings are read once";
}

TEST_F(AntminerTest, EveryExchangeTravelsOnItsOwnConnectionThatIsClosedAfterTheAnswer) {
    // Kept-alive connections to thousands of devices would sit idle between two refreshes.
    const QString address = ip(passwordChange);
    const auto miner = discover(address);
    ASSERT_TRUE(miner);
    finishTask(miner->updateStatisticsInfo(true));
    finishTask(miner->updateStatisticsInfo(false));

    const auto seen = simulator->requests(RequestQuery{address, QStringLiteral("http")});
    ASSERT_GE(seen.size(), 6); // info, summary and status twice over, then a summary
    QSet<qint64> connections;
    for (const SimulatedRequest& request : seen) {
        EXPECT_EQ(request.header(QStringLiteral("connection")), QStringLiteral("close"))
            << request.path.toStdString();
        connections.insert(request.connection);
    }
    EXPECT_EQ(connections.size(), seen.size()) << "no connection carried two requests";
}

TEST_F(AntminerTest, UnlockFailureRules) {
    // Wrong password alone: the token request's failure; there was no header and none is made.
    const auto wrong = discover(ip(withApiKey));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(taskFailure(wrong->unlock(QStringLiteral("wrong"), std::nullopt)),
              QStringLiteral("Unauthorized - Invalid password"));
    EXPECT_FALSE(wrong->authHeader());
    EXPECT_FALSE(wrong->readings().unlocked);

    // Wrong password plus a valid API key: the key replaces the missing token.
    EXPECT_EQ(taskFailure(wrong->unlock(QStringLiteral("wrong"), QStringLiteral("valid-key"))), QString());
    EXPECT_EQ(wrong->authHeader(), AuthHeader::apiKey(QStringLiteral("valid-key")));
    EXPECT_TRUE(wrong->readings().unlocked);

    // Neither: only a device that already counts the request as authenticated would pass.
    const auto nothing = discover(ip(healthy));
    EXPECT_EQ(taskFailure(nothing->unlock(std::nullopt, std::nullopt)),
              QStringLiteral("Miner was not unlocked"));

    // An API key the device does not know.
    const auto unknownKey = discover(ip(withApiKey));
    EXPECT_EQ(taskFailure(unknownKey->unlock(std::nullopt, QStringLiteral("made-up"))),
              QStringLiteral("Miner was not unlocked"));
}

// Unlocking again with a mistyped password reports the refusal but keeps the miner unlocked with
// what it held, whether a token or an API key.
TEST_F(AntminerTest, MistypedSecondUnlockLeavesAnUnlockedMinerUnlocked) {
    struct Case {
        const char* name;
        std::optional<QString> password;
        std::optional<QString> apiKey;
    };
    const std::vector<Case> cases = {
        {"unlocked with the password", QStringLiteral("tulip"), std::nullopt},
        {"unlocked with an API key", std::nullopt, QStringLiteral("twice-key")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto miner = discover(ip(unlockTwice));
        ASSERT_TRUE(miner);
        miner->setAuthHeader(std::nullopt);
        ASSERT_EQ(taskFailure(miner->unlock(c.password, c.apiKey)), QString());
        const auto working = miner->authHeader();
        ASSERT_TRUE(working);

        EXPECT_EQ(taskFailure(miner->unlock(QStringLiteral("tulpi"), std::nullopt)),
                  QStringLiteral("Unauthorized - Invalid password"));
        EXPECT_EQ(miner->authHeader(), working);
        EXPECT_TRUE(miner->readings().unlocked) << "the status read with the kept header says unlocked";
        // The kept header still opens the device.
        EXPECT_EQ(taskFailure(miner->unlock(std::nullopt, std::nullopt)), QString());
    }
}

TEST_F(AntminerTest, ChangePoolsKeepsAbsentPositionsAsTheDeviceHasThem) {
    const auto miner = discover(ip(onePool));
    ASSERT_TRUE(miner);
    finishTask(miner->unlock(QStringLiteral("tulip"), std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return miner->settings().has_value(); }));
    simulator->clearRequests();

    const BaseMinerPool first{"stratum+tcp://a.example:3333", "farm.a", "pa"};
    const BaseMinerPool third{"stratum+tcp://c.example:3333", "farm.c", "pc"};
    EXPECT_EQ(taskFailure(miner->changePools({first, std::nullopt, third})), QString());

    const auto writes = requests(ip(onePool), QStringLiteral("POST"), QStringLiteral("/api/v1/settings"));
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(
        writes[0].body,
        QByteArrayLiteral(
            R"({"layout":null,"miner":{"cooling":null,"devfee":null,"hotel_fee":null,"misc":null,)"
            R"("overclock":null,"pools":[{"pass":"pa","url":"stratum+tcp://a.example:3333","user":"farm.a"},)"
            R"({"pass":"","url":"","user":""},)"
            R"({"pass":"pc","url":"stratum+tcp://c.example:3333","user":"farm.c"}]},)"
            R"("network":null,"password":null,"regional":null,"ssh":null,"ui":null})"));
    EXPECT_EQ(devicePools(ip(onePool)).size(), 3);
}

TEST_F(AntminerTest, ChangePoolsReadsTheDevicesPoolsFirstAndSendsNothingWhenItCannot) {
    // A miner that holds a token but has never read its settings.
    Antminer fresh(ip(stalePools), clients);
    const QString token = [&] {
        Antminer probe(ip(stalePools), clients);
        return finishTask(
            clients->client<AntminerApi>()->getUnlockToken(probe.endpoint(), QStringLiteral("tulip")));
    }();
    fresh.setAuthHeader(AuthHeader::fromTokenString(token));
    const QJsonArray before = devicePools(ip(stalePools));
    ASSERT_EQ(before.size(), 3);

    const BaseMinerPool second{"stratum+tcp://b.example:3333", "farm.b", "pb"};
    EXPECT_EQ(taskFailure(fresh.changePools({std::nullopt, second})), QString());
    QJsonArray after = devicePools(ip(stalePools));
    EXPECT_EQ(after[0], before[0]) << "the kept pool stays as it was";
    EXPECT_EQ(after[1].toObject().value("url").toString(), QStringLiteral("stratum+tcp://b.example:3333"));

    // The cached settings now predate a change made since: a kept position still sends the
    // device's current pool, not the cached one.
    const BaseMinerPool newFirst{"stratum+tcp://a2.example:3333", "farm.a2", "pa2"};
    EXPECT_EQ(taskFailure(fresh.changePools({newFirst})), QString());
    EXPECT_EQ(taskFailure(fresh.changePools({std::nullopt, second})), QString());
    after = devicePools(ip(stalePools));
    EXPECT_EQ(after[0].toObject().value("url").toString(), QStringLiteral("stratum+tcp://a2.example:3333"));

    // Settings that cannot be read (no authentication): the change fails and nothing is sent.
    Antminer locked(ip(stalePools), clients);
    simulator->clearRequests();
    const QString failure = taskFailure(locked.changePools({std::nullopt, second}));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Could not read the miner's current pools")))
        << qPrintable(failure);
    EXPECT_TRUE(
        requests(ip(stalePools), QStringLiteral("POST"), QStringLiteral("/api/v1/settings")).isEmpty());

    // With every position given there is nothing to keep and nothing to read first; the settings
    // are only read back after the write.
    simulator->clearRequests();
    EXPECT_EQ(taskFailure(fresh.changePools({newFirst, second, BaseMinerPool{}})), QString());
    const auto writes = requests(ip(stalePools), QStringLiteral("POST"), QStringLiteral("/api/v1/settings"));
    ASSERT_EQ(writes.size(), 1);
    for (const auto& read :
         requests(ip(stalePools), QStringLiteral("GET"), QStringLiteral("/api/v1/settings")))
        EXPECT_GT(read.seq, writes[0].seq);
}

TEST_F(AntminerTest, ChangePasswordWritesItAndUnlocksWithTheNewOne) {
    const auto miner = discover(ip(passwordChange));
    ASSERT_TRUE(miner);
    finishTask(miner->unlock(QStringLiteral("tulip"), std::nullopt));
    const auto oldHeader = miner->authHeader();

    EXPECT_EQ(taskFailure(miner->changePassword(QStringLiteral("tulip"), QStringLiteral("rose-2"))),
              QString());
    EXPECT_TRUE(miner->readings().unlocked);
    EXPECT_NE(miner->authHeader(), oldHeader);
    EXPECT_EQ(simulator->minerState(ip(passwordChange)).value(QStringLiteral("password")).toString(),
              QStringLiteral("rose-2"));
    const auto write =
        requests(ip(passwordChange), QStringLiteral("POST"), QStringLiteral("/api/v1/settings"));
    ASSERT_EQ(write.size(), 1);
    EXPECT_TRUE(write[0].body.contains(R"("password":{"current":"tulip","pw":"rose-2"})"));
    const auto unlocks =
        requests(ip(passwordChange), QStringLiteral("POST"), QStringLiteral("/api/v1/unlock"));
    ASSERT_EQ(unlocks.size(), 2);
    EXPECT_EQ(unlocks[1].body, QByteArrayLiteral(R"({"pw":"rose-2"})"));

    // A wrong current password is the device's error.
    EXPECT_EQ(taskFailure(miner->changePassword(QStringLiteral("tulip"), QStringLiteral("x"))),
              QStringLiteral("Invalid current password"));
}

// The device has the new password but the unlock with it fails: that is reported as a changed
// password, and a token of the old password is not kept (an API key is not tied to the password).
TEST_F(AntminerTest, PasswordChangedButTheUnlockWithTheNewOneFailed) {
    struct Case {
        AntminerIndex index;
        std::optional<QString> password;
        std::optional<QString> apiKey;
        bool keepsHeader;
    };
    const std::vector<Case> cases = {
        {relockByToken, QStringLiteral("tulip"), std::nullopt, false},
        {relockByKey, std::nullopt, QStringLiteral("relock-key"), true},
    };
    const QString prefix = QStringLiteral("password changed; unlock with the new password failed: ");
    for (const Case& c : cases) {
        SCOPED_TRACE(ip(c.index).toStdString());
        const auto miner = discover(ip(c.index));
        ASSERT_TRUE(miner);
        ASSERT_EQ(taskFailure(miner->unlock(c.password, c.apiKey)), QString());
        const auto held = miner->authHeader();
        ASSERT_TRUE(simulator->setFaults(ip(c.index), {QStringLiteral("http_500=/api/v1/unlock")}));

        const QString failure =
            taskFailure(miner->changePassword(QStringLiteral("tulip"), QStringLiteral("lily-9")));
        EXPECT_TRUE(failure.startsWith(prefix) && failure.size() > prefix.size()) << qPrintable(failure);
        EXPECT_EQ(simulator->minerState(ip(c.index)).value(QStringLiteral("password")).toString(),
                  QStringLiteral("lily-9"));
        EXPECT_EQ(miner->authHeader(), c.keepsHeader ? held : std::nullopt);
        EXPECT_EQ(miner->readings().unlocked, c.keepsHeader);

        // Once the device answers again, the new password unlocks it.
        ASSERT_TRUE(simulator->setFaults(ip(c.index), {}));
        EXPECT_EQ(taskFailure(miner->unlock(QStringLiteral("lily-9"), std::nullopt)), QString());
    }
}

// The held settings follow every successful write and survive a failed read, so what the configure
// screen shows (and a clone starts from) is what the device has.
TEST_F(AntminerTest, HeldSettingsFollowWritesAndSurviveAFailedRead) {
    const QString address = ip(cacheRefresh);
    const auto miner = discover(address);
    ASSERT_TRUE(miner);
    finishTask(miner->unlock(QStringLiteral("tulip"), std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return miner->settings() && miner->settings()->layout; }));

    const auto firstPoolUrl = [&] {
        const auto held = miner->settings();
        return held && held->miner.pools && !held->miner.pools->isEmpty() ? held->miner.pools->first().url
                                                                          : QString();
    };
    const BaseMinerPool fresh{"stratum+tcp://fresh.example:3333", "farm.fresh", "pf"};
    EXPECT_EQ(taskFailure(miner->changePools({fresh})), QString());
    EXPECT_EQ(firstPoolUrl(), fresh.url) << "a pool change refreshes the held settings";

    AntminerInputConfigDto config;
    config.miner = AntminerMinerConfigDto{};
    config.miner->pools = QList<AntminerMinerConfigPoolDto>{
        AntminerMinerConfigPoolDto::fromBaseMinerPool({"stratum+tcp://written.example:3333", "w", "x"})};
    EXPECT_EQ(taskFailure(miner->updateSettings(config)), QString());
    EXPECT_EQ(firstPoolUrl(), QStringLiteral("stratum+tcp://written.example:3333"))
        << "a settings write refreshes the held settings";

    // The device cannot give its settings: the pool change to keep a position fails, and the held
    // settings and layout stay.
    ASSERT_TRUE(simulator->setFaults(address, {QStringLiteral("http_500=/api/v1/settings")}));
    EXPECT_TRUE(taskFailure(miner->changePools({std::nullopt, fresh}))
                    .startsWith(QStringLiteral("Could not read the miner's current pools")));
    EXPECT_FALSE(finishTask(miner->readSettings()));
    EXPECT_EQ(firstPoolUrl(), QStringLiteral("stratum+tcp://written.example:3333"));
    ASSERT_TRUE(miner->settings());
    EXPECT_TRUE(miner->settings()->layout);
    ASSERT_TRUE(simulator->setFaults(address, {}));
}

TEST_F(AntminerTest, CommandsReachTheDevice) {
    const auto miner = discover(ip(commands));
    ASSERT_TRUE(miner);
    EXPECT_EQ(taskFailure(miner->stop()), QStringLiteral("Unauthorized - Unauthorized"))
        << "locked miners are refused";
    finishTask(miner->unlock(QStringLiteral("tulip"), std::nullopt));

    finishTask(miner->stop());
    EXPECT_EQ(simulator->minerState(ip(commands)).value(QStringLiteral("mining")).toBool(true), false);
    finishTask(miner->start());
    EXPECT_EQ(simulator->minerState(ip(commands)).value(QStringLiteral("mining")).toBool(false), true);

    finishTask(miner->addApiKey(QStringLiteral("new-key"), QStringLiteral("for the night shift")));
    const auto keys = simulator->minerState(ip(commands)).value(QStringLiteral("api_keys")).toArray();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].toObject().value(QStringLiteral("description")).toString(),
              QStringLiteral("for the night shift"));
    finishTask(miner->deleteApiKey(QStringLiteral("new-key")));
    EXPECT_TRUE(simulator->minerState(ip(commands)).value(QStringLiteral("api_keys")).toArray().isEmpty());
    EXPECT_EQ(taskFailure(miner->deleteApiKey(QStringLiteral("new-key"))), QStringLiteral("No such key"));

    AntminerInputConfigDto clone;
    clone.ssh = AntminerConfigSshDto{true, 2200};
    finishTask(miner->updateSettings(clone));
    EXPECT_EQ(requests(ip(commands), QStringLiteral("POST"), QStringLiteral("/api/v1/settings")).size(), 1);

    finishTask(miner->restart());
    finishTask(miner->reboot());
    EXPECT_EQ(requests(ip(commands), QStringLiteral("POST"), QStringLiteral("/api/v1/system/reboot")).size(),
              1);
}

TEST_F(AntminerTest, CgminerDeviceThatReportsAnAntminerBecomesOneWhenTheFirmwareApiAnswers) {
    // Firmware miners answer the cgminer API too, with a type that names an Antminer.
    const MinerPtr found = finishTask(Cgminer::discoverMiner(clients, ip(healthy)));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kindName(), QStringLiteral("Antminer"));
    EXPECT_TRUE(std::dynamic_pointer_cast<Antminer>(found)->info());

    // A stock Antminer without the firmware API stays a cgminer device, marked as reporting one.
    const MinerPtr stock = finishTask(Cgminer::discoverMiner(clients, ip(cgminerOnly)));
    ASSERT_TRUE(stock);
    EXPECT_EQ(stock->kindName(), QStringLiteral("Cgminer"));
    EXPECT_TRUE(std::dynamic_pointer_cast<Cgminer>(stock)->reportsAntminer());
}

// The loop's refresh and a scan's probe may read the same miner at once. A read that started
// first but answers last (here: the device answers it late, with a hash rate it had then) does
// not replace what a later read brought; the part only it read (the status) is still taken.
TEST_F(AntminerTest, AnEarlierReadAnsweringLastLeavesTheNewerReadingsInPlace) {
    const QString address = ip(overlappingReads);
    const auto miner = discover(address);
    ASSERT_TRUE(miner && miner->readings().hashrate);
    const double normal = *miner->readings().hashrate;
    ASSERT_GT(normal, 0.0);
    miner->setStatus(std::nullopt);

    // The discovery read the summary too: wait for this read's own request, which the simulator
    // holds back, before the faults are lifted.
    const auto summaryReads = [&] {
        return requests(address, QStringLiteral("GET"), QStringLiteral("/api/v1/summary")).size();
    };
    const qsizetype summariesBefore = summaryReads();
    ASSERT_TRUE(
        simulator->setFaults(address, {QStringLiteral("http_delay=1500"), QStringLiteral("slow=50")}));
    auto older = track(miner->updateStatisticsInfo(true)); // summary and status, as a scan reads
    ASSERT_TRUE(spinUntil([&] { return summaryReads() > summariesBefore; }));
    ASSERT_TRUE(simulator->setFaults(address, {}));
    finishTask(miner->updateStatisticsInfo(false)); // the summary alone, as the loop refreshes
    ASSERT_TRUE(miner->readings().hashrate);
    EXPECT_GT(*miner->readings().hashrate, 0.8 * normal);
    ASSERT_FALSE(older.isCompleted());

    ASSERT_TRUE(waitFor(older, 20'000));
    EXPECT_GT(*miner->readings().hashrate, 0.8 * normal)
        << "the older, slower reading came last and was set aside";
    EXPECT_EQ(miner->notRespondingCount(), 0);
    EXPECT_TRUE(miner->status().has_value()) << "the status only the older read asked for is kept";
}

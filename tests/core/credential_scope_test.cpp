// Where the program sends credentials without the operator's word for each miner: only to newly
// found miners inside the ranges the credentials were given for, never while the quiet unlock is
// off, and never to another device that took over the address of an unlocked miner.

#include "core/miners/antminer.h"
#include "core/net/worker_pool.h"
#include "core/work/app_settings.h"
#include "core/work/fleet.h"
#include "support/queue_fixture.h"
#include "support/simulator_process.h"

#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

class QuietUnlockScopeTest : public QueueFixture {
protected:
    const QString inside = QStringLiteral("127.0.6.5");
    const QString outside = QStringLiteral("127.0.7.5");
    const QString cgminerInside = QStringLiteral("127.0.6.9");
    const QString knownIp = QStringLiteral("127.0.6.1");

    // What each newly found miner was sent after the operator unlocked with "pw2" for 127.0.6.0/24.
    QHash<QString, std::optional<QString>> discoverAfterUnlock(bool knownFirst, bool quietOn,
                                                               QStringList* announced) {
        fleet.kindByIp.insert(inside, QStringLiteral("Antminer"));
        fleet.kindByIp.insert(outside, QStringLiteral("Antminer"));
        fleet.kindByIp.insert(cgminerInside, QStringLiteral("Cgminer"));
        fleet.kindByIp.insert(knownIp, QStringLiteral("Antminer"));
        MinersMap known;
        if (knownFirst)
            known = minersMap(fake(knownIp));
        service->setQuietUnlock(quietOn);
        auto unlocked =
            track(service->unlock(known, std::nullopt, QStringLiteral("pw2"), false, false,
                                  AddressSequence::fromRangeTexts({QStringLiteral("127.0.6.0/24")})));
        EXPECT_TRUE(unlocked.isCompleted());
        QSignalSpy spy(service.get(), &TaskQueue::newMinersUnlocked);
        QStringList addresses{inside, outside, cgminerInside};
        if (knownFirst)
            addresses.prepend(knownIp);
        auto found = track(service->discoverMiners(AddressSequence::fromAddresses(addresses), known, 0));
        clock.advance(300);
        EXPECT_TRUE(found.isCompleted());
        QHash<QString, std::optional<QString>> sent;
        if (!found.isCompleted() || found.hasError())
            return sent;
        for (const MinerPtr& miner : found.value()) {
            if (miner->ip() == knownIp)
                continue;
            auto fakeMiner = std::static_pointer_cast<FakeMiner>(miner);
            sent.insert(miner->ip(), fakeMiner->calls.contains(QStringLiteral("unlock"))
                                         ? fakeMiner->lastPassword.value_or(QStringLiteral("(none)"))
                                         : std::optional<QString>());
        }
        if (announced && !spy.isEmpty())
            *announced = spy.takeFirst().at(0).toStringList();
        return sent;
    }
};

} // namespace

TEST_F(QuietUnlockScopeTest, NewMinersGetTheRememberedPasswordOnlyInsideItsRangesAndOnlyWhileOn) {
    struct Case {
        const char* what;
        bool knownFirst;
        bool quietOn;
        bool insideSent;
    };
    const Case cases[] = {
        {"first scan: unlocked in the same task", false, true, true},
        {"later scan: the new miners after it", true, true, true},
        {"quiet unlock off, first scan", false, false, false},
        {"quiet unlock off, later scan", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        QStringList announced;
        const auto sent = discoverAfterUnlock(c.knownFirst, c.quietOn, &announced);
        ASSERT_EQ(sent.size(), 3);
        EXPECT_EQ(sent.value(outside), std::nullopt) << "outside the unlock's ranges";
        EXPECT_EQ(sent.value(cgminerInside), std::nullopt) << "a cgminer device takes none";
        EXPECT_EQ(sent.value(inside),
                  c.insideSent ? std::optional<QString>(QStringLiteral("pw2")) : std::nullopt);
        // Visible: the addresses sent credentials are named (signal and card), nothing otherwise.
        EXPECT_EQ(announced, c.insideSent ? QStringList{inside} : QStringList());
        const bool carded =
            std::any_of(notifications.notifications().begin(), notifications.notifications().end(),
                        [&](const auto& card) { return card->message().contains(inside); });
        EXPECT_EQ(carded, c.insideSent);
    }
}

// The desktop's unlock remembers its credentials for the ranges enabled at that moment: a range
// enabled later gets none of them.
TEST_F(QuietUnlockScopeTest, OperatorsUnlockCoversTheEnabledRangesOnly) {
    Fleet polling(service.get());
    IpRangeMap ranges;
    ranges.insert(QStringLiteral("127.0.6.0/24"), IpRangeInfo::create(true, QString()));
    ranges.insert(QStringLiteral("127.0.8.0/24"), IpRangeInfo::create(false, QString()));
    polling.setIpRanges(ranges);
    clock.advance(1'000);
    auto unlocked = track(polling.unlockMiners(std::nullopt, QStringLiteral("pw3"), false));
    ASSERT_TRUE(unlocked.isCompleted());
    const UnlockGrant& grant = service->rememberedGrant();
    EXPECT_EQ(grant.credentials.password, QStringLiteral("pw3"));
    EXPECT_TRUE(grant.covers(MinerIp(QStringLiteral("127.0.6.200")).code()));
    EXPECT_FALSE(grant.covers(MinerIp(QStringLiteral("127.0.8.3")).code())) << "a disabled range";
    EXPECT_FALSE(grant.covers(MinerIp(QStringLiteral("127.0.9.3")).code()));

    // The disabled range is enabled: its rescan finds a miner there and one in the first range.
    fleet.kindByIp.insert(QStringLiteral("127.0.6.7"), QStringLiteral("Antminer"));
    fleet.kindByIp.insert(QStringLiteral("127.0.8.7"), QStringLiteral("Antminer"));
    ranges.insert(QStringLiteral("127.0.8.0/24"), IpRangeInfo::create(true, QString()));
    polling.setIpRanges(ranges);
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(1'000);
        return !polling.discoveryRunning() && polling.minersByIp().size() == 2;
    }));
    const auto sentTo = [&](const QString& ip) {
        return std::static_pointer_cast<FakeMiner>(polling.minersByIp().value(ip))->lastPassword;
    };
    EXPECT_EQ(sentTo(QStringLiteral("127.0.6.7")), QStringLiteral("pw3"));
    EXPECT_EQ(sentTo(QStringLiteral("127.0.8.7")), std::nullopt) << "enabled after the unlock";
}

// The default password goes nowhere on its own until the operator names its ranges; the switch and
// the ranges are settings of the program.
TEST(QuietUnlockSettings, DefaultPasswordRangesAndTheSwitchComeFromTheSettings) {
    QTemporaryDir dir;
    AppSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    EXPECT_TRUE(settings.quietUnlockNewMiners());
    EXPECT_TRUE(settings.defaultPasswordRanges().isEmpty());
    {
        const TaskQueue queue(TaskQueue::optionsFrom(settings));
        EXPECT_TRUE(queue.quietUnlock());
        EXPECT_EQ(queue.password(), QStringLiteral("tulip"));
        EXPECT_FALSE(queue.rememberedGrant().covers(MinerIp(QStringLiteral("10.0.0.1")).code()));
    }
    settings.setQuietUnlockNewMiners(false);
    settings.setDefaultPasswordRanges({QStringLiteral("10.0.0.0/24"), QStringLiteral("not a range")});
    AppSettings reread(dir.filePath(QStringLiteral("settings.ini")));
    const TaskQueue queue(TaskQueue::optionsFrom(reread));
    EXPECT_FALSE(queue.quietUnlock());
    EXPECT_TRUE(queue.rememberedGrant().covers(MinerIp(QStringLiteral("10.0.0.1")).code()));
    EXPECT_FALSE(queue.rememberedGrant().covers(MinerIp(QStringLiteral("10.0.1.1")).code()));
}

// Against the simulator: a token goes only to the device it came from.
TEST(CredentialIdentity, TokenStaysAwayFromAnotherDeviceAndFromASilentAddressUntilItIsSeenAgain) {
    SimulatorProcess::Options options;
    options.count = 2;
    SimulatorProcess sim(options);
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    WorkerPool workers;
    const MinerClientsPtr clients = MinerClients::over(&workers);
    const QString address = sim.addresses().first();
    const auto discoverAt = [&](MinerPtr existing) {
        return std::dynamic_pointer_cast<Antminer>(
            finishTask(Antminer::discoverMiner(clients, address, std::move(existing))));
    };
    const auto authorizedRequests = [&] {
        int count = 0;
        for (const SimulatedRequest& request :
             sim.requests({.ip = address, .protocol = QStringLiteral("http")}))
            count += request.header(QStringLiteral("authorization")).isEmpty() ? 0 : 1;
        return count;
    };

    const auto miner = discoverAt(nullptr);
    ASSERT_TRUE(miner);
    ASSERT_EQ(taskFailure(miner->unlock(QStringLiteral("tulip"), std::nullopt)), QString());
    ASSERT_TRUE(miner->authHeader());
    // The settings read the unlock starts in the background is over before the counting starts.
    ASSERT_TRUE(spinUntil([&] { return miner->settings().has_value(); }));
    spinUntil([] { return false; }, 100);

    // Silent for one refresh: the next refreshes go without the token until a discovery reads the
    // same device there again.
    ASSERT_TRUE(sim.setFaults(address, {QStringLiteral("offline")}));
    finishTask(miner->updateStatisticsInfo());
    ASSERT_TRUE(sim.setFaults(address, {}));
    sim.clearRequests();
    finishTask(miner->updateStatisticsInfo());
    EXPECT_EQ(miner->notRespondingCount(), 0);
    EXPECT_EQ(authorizedRequests(), 0);
    EXPECT_EQ(discoverAt(miner), miner) << "the same MAC: the same miner";
    sim.clearRequests();
    finishTask(miner->updateStatisticsInfo());
    EXPECT_EQ(authorizedRequests(), 1) << "the summary carries the token again";

    // Another device at the address (it reports another MAC than the miner was found with): a new
    // miner without the token, and nothing authenticated reaches the device.
    AntminerInfoDto before = *miner->info();
    ASSERT_TRUE(before.system);
    before.system->networkStatus.mac = QStringLiteral("02:00:00:00:00:01");
    miner->setInfo(before);
    sim.clearRequests();
    const auto found = discoverAt(miner);
    ASSERT_TRUE(found);
    EXPECT_NE(found, miner);
    EXPECT_FALSE(miner->identityConfirmed()) << "the old record, should a screen still hold it";
    EXPECT_FALSE(found->authHeader());
    EXPECT_FALSE(found->readings().unlocked);
    EXPECT_EQ(authorizedRequests(), 0);
    // The MAC is what tells devices apart; without one, the model text.
    AntminerInfoDto bare;
    bare.miner = QStringLiteral("Antminer S19");
    EXPECT_EQ(Antminer::identityOf(bare), QStringLiteral("model Antminer S19"));
    EXPECT_EQ(Antminer::identityOf(*found->info()),
              QStringLiteral("mac ") + found->info()->system->networkStatus.mac.toLower());
}

// After a key is removed, the miners are unlocked again with the remembered credentials: those
// outside the credentials' ranges are sent nothing, and the history says why.
TEST_F(QuietUnlockScopeTest, UnlockAfterRemovingAKeyKeepsToTheRememberedRanges) {
    auto near = fake(QStringLiteral("127.0.6.20"));
    auto far = fake(QStringLiteral("127.0.7.20"));
    auto unlocked = track(service->unlock(MinersMap(), std::nullopt, QStringLiteral("pw4"), false, false,
                                          AddressSequence::fromRangeTexts({QStringLiteral("127.0.6.0/24")})));
    ASSERT_TRUE(unlocked.isCompleted());
    auto removed =
        track(service->command(minersMap(near, far), MinerCommand::removeApiKey(QStringLiteral("old-key"))));
    ASSERT_TRUE(removed.isCompleted());
    EXPECT_EQ(near->lastPassword, QStringLiteral("pw4"));
    EXPECT_FALSE(far->calls.contains(QStringLiteral("unlock")));
    EXPECT_EQ(far->lastPassword, std::nullopt);
    std::shared_ptr<BaseNotifiableTask> unlockStep;
    for (const auto& task : service->taskHistory()) {
        if (task->name() == UnlockTask::taskName && task->taskMiners().size() == 2)
            unlockStep = task;
    }
    ASSERT_TRUE(unlockStep);
    EXPECT_EQ(errorText(unlockStep->getErrorForIp(far->ip())), TaskTexts::outsideCredentialRanges);
    EXPECT_EQ(unlockStep->getErrorForIp(near->ip()), nullptr);
}

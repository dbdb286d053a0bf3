#include "core/work/fleet.h"
#include "core/work/task_queue.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QSet>
#include <gtest/gtest.h>

namespace {
class PolledFleet;

// A device whose refresh counts silence the way the real miners do: +1 per refresh
// without an answer, back to 0 when it answers.
class PolledMiner : public FakeMiner {
public:
    PolledMiner(QString ip, QString kind, PolledFleet* fleet)
        : FakeMiner(std::move(ip), std::move(kind)), fleet_(fleet) {}
    QCoro::Task<void> updateStatisticsInfo(bool) override;
    QCoro::Task<void> unlock(std::optional<QString> password, std::optional<QString> apiKey) override;

private:
    PolledFleet* fleet_;
};

// Which addresses hold a miner (cgminer devices, unless listed as firmware miners), which of them
// are silent, how long a refresh takes, and how often each address was probed by the cgminer probe.
// Probes of the `slow` addresses answer only after `slowProbeMs`, as an empty address of a LAN
// does at the connect time-out; an unlock takes `unlockMs`.
class PolledFleet {
public:
    QSet<QString> hosts;
    QSet<QString> firmware;
    QSet<QString> silent;
    QSet<QString> slow;
    qint64 refreshMs = 0;
    QHash<QString, qint64> refreshMsOf; // these take their own time instead
    qint64 slowProbeMs = 0;
    qint64 unlockMs = 0;
    Clock* clock = nullptr; // times the refreshes, slow probes and unlocks
    QHash<QString, int> probes;
    QHash<QString, QList<qint64>> refreshedAt; // when each miner's refreshes started

    MinerProbes minerProbes() {
        auto cgminer = [this](QString ip, MinerPtr existing) -> QCoro::Task<MinerPtr> {
            ++probes[ip];
            return probe(ip, existing, QStringLiteral("Cgminer"));
        };
        auto antminer = [this](QString ip, MinerPtr existing) -> QCoro::Task<MinerPtr> {
            return probe(ip, existing, QStringLiteral("Antminer"));
        };
        return MinerProbes::of({cgminer, antminer});
    }

private:
    // A known miner is returned as it is (a silent one is not found); the other kind finds nothing.
    QCoro::Task<MinerPtr> probe(QString ip, MinerPtr existing, QString kind) {
        if (slow.contains(ip))
            co_await clockDelay(clock, slowProbeMs);
        const QString hostKind =
            firmware.contains(ip) ? QStringLiteral("Antminer") : QStringLiteral("Cgminer");
        if (!hosts.contains(ip) || silent.contains(ip) || hostKind != kind)
            co_return MinerPtr{};
        co_return existing ? existing : std::make_shared<PolledMiner>(ip, kind, this);
    }
};

QCoro::Task<void> PolledMiner::unlock(std::optional<QString> password, std::optional<QString> apiKey) {
    co_await clockDelay(fleet_->clock, fleet_->unlockMs);
    co_await FakeMiner::unlock(std::move(password), std::move(apiKey));
}

QCoro::Task<void> PolledMiner::updateStatisticsInfo(bool) {
    ++refreshes;
    fleet_->refreshedAt[ip()].append(fleet_->clock ? fleet_->clock->nowMs() : 0);
    co_await clockDelay(fleet_->clock, fleet_->refreshMsOf.value(ip(), fleet_->refreshMs));
    countRefresh(!fleet_->silent.contains(ip()));
}

QStringList keysOf(const MinersMap& map) {
    return map.keys();
}

class FleetTest : public ::testing::Test {
protected:
    FleetTest() {
        fleet.clock = &clock;
        TaskQueue::Options options;
        options.environment.clock = &clock;
        options.probes = fleet.minerProbes();
        options.passwordRanges = {QStringLiteral("127.0.0.0/16")};
        queue = std::make_unique<TaskQueue>(options);
        service = std::make_unique<Fleet>(queue.get());
        QObject::connect(service.get(), &Fleet::minersChanged, [this](const MinersMap& miners) {
            ++callbacks;
            maps.append(keysOf(miners));
        });
        QObject::connect(service.get(), &Fleet::iterationStarted, [this](bool discovery) {
            iterations.append(QStringLiteral("%1:%2").arg(discovery ? "D" : "R").arg(clock.nowMs()));
        });
    }

    // Nothing new is planned, and what is still running runs to its end before the queue goes.
    ~FleetTest() override {
        service->shutdown();
        advance(60'000);
    }

    // Lets queued work run without moving time.
    void pump() {
        for (int i = 0; i < 5; ++i) {
            clock.advance(0);
            QCoreApplication::processEvents();
        }
    }
    // Moves time forward in small steps, letting everything due run on the way.
    void advance(qint64 ms) {
        const qint64 target = clock.nowMs() + ms;
        while (clock.nowMs() < target) {
            clock.advance(std::min<qint64>(50, target - clock.nowMs()));
            pump();
        }
    }
    IpRangeMap ranges(std::initializer_list<std::pair<const char*, bool>> list) {
        IpRangeMap map;
        for (const auto& [range, checked] : list)
            map.insert(QString::fromLatin1(range), IpRangeInfo::create(checked, {}));
        return map;
    }
    std::shared_ptr<FakeMiner> miner(const QString& ip) const {
        return std::dynamic_pointer_cast<FakeMiner>(service->minersByIp().value(ip));
    }
    // Starts with the given miners known through a first discovery.
    void discover(std::initializer_list<const char*> hosts, const IpRangeMap& rangeMap) {
        for (const char* host : hosts)
            fleet.hosts.insert(QString::fromLatin1(host));
        service->setIpRanges(rangeMap);
        advance(1000);
        ASSERT_EQ(service->minersByIp().size(), qsizetype(hosts.size()));
        callbacks = 0;
        maps.clear();
    }

    ManualClock clock;
    PolledFleet fleet;
    std::unique_ptr<TaskQueue> queue;
    std::unique_ptr<Fleet> service;
    int callbacks = 0;
    QList<QStringList> maps;
    QStringList iterations;
};
} // namespace

TEST_F(FleetTest, RhythmIsDiscoveryThenThreeRefreshes) {
    discover({"127.0.0.1", "127.0.0.2"}, ranges({{"127.0.0.1-4", true}}));
    service->startPeriodicalUpdates();
    advance(30'000);
    EXPECT_EQ(iterations,
              QStringList({"D:1000", "R:6000", "R:11000", "R:16000", "D:21000", "R:26000", "R:31000"}));
    // Every iteration hands the map on; the discoveries once more when they finish.
    EXPECT_EQ(callbacks, 7 + 2);
    EXPECT_EQ(maps.last(), QStringList({"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(miner("127.0.0.1")->refreshes, 5); // discoveries find known miners without refreshing them
}

TEST_F(FleetTest, OtherReviewIntervals) {
    struct Case {
        int reviewRangeEvery;
        QString pattern;
    };
    for (const Case& c : {Case{1, "DDDD"}, Case{2, "DDDD"}, Case{3, "DRDR"}}) {
        iterations.clear();
        service->shutdown();
        advance(10'000);
        const qint64 start = clock.nowMs();
        service->startPeriodicalUpdates(c.reviewRangeEvery, 5'000);
        advance(15'500);
        QString pattern;
        for (int i = 0; i < iterations.size(); ++i) {
            pattern += iterations[i].front();
            EXPECT_EQ(iterations[i].mid(2).toLongLong(), start + i * 5'000) << c.reviewRangeEvery;
        }
        EXPECT_EQ(pattern, c.pattern) << c.reviewRangeEvery;
    }
    EXPECT_THROW(service->startPeriodicalUpdates(0), InvalidArgumentException);
}

// A pass never waits past its period: one miner whose refresh never ends (a device dripping its
// answer until the exchange's own limit) leaves the rhythm as it is, the healthy miner is asked at
// every period, the slow one is not asked again while its refresh runs (one connection to it), and
// it counts each pass it did not answer in as missed.
TEST_F(FleetTest, RefreshPassEndsAtItsPeriodWhateverItsSlowestMinerOwes) {
    discover({"127.0.0.1", "127.0.0.2"}, ranges({{"127.0.0.1-2", true}}));
    fleet.silent.insert("127.0.0.2");
    fleet.refreshMsOf.insert("127.0.0.2", 40'000);
    fleet.refreshedAt.clear();
    service->startPeriodicalUpdates();
    advance(29'000);
    EXPECT_EQ(iterations, QStringList({"D:1000", "R:6000", "R:11000", "R:16000", "D:21000", "R:26000"}));
    EXPECT_EQ(fleet.refreshedAt.value("127.0.0.1"), (QList<qint64>{6000, 11000, 16000, 26000}));
    EXPECT_EQ(fleet.refreshedAt.value("127.0.0.2"), (QList<qint64>{6000}));
    EXPECT_EQ(miner("127.0.0.2")->notRespondingCount(), 3) << "the passes at 6, 11 and 16 s";
    EXPECT_EQ(miner("127.0.0.1")->notRespondingCount(), 0);
}

// A refresh that outlives its pass counts that pass as missed at once; what it brings later counts
// for the pass that waits on it then, or, when none does (a discovery turn came between), only
// its answer does: a late failure counts no second miss for the pass already counted.
TEST_F(FleetTest, AMinerThatOutlivesItsPassCountsOneMissPerPass) {
    struct Case {
        const char* name;
        bool silent;
        // Its count at 12 s (the 6 s pass ended at 11 s), 14 s (its refresh ended at 13 s, inside the
        // 11 s pass), 22 s (the 16 s pass ended at 21 s) and 24 s (that refresh ended at 23 s,
        // during the discovery at 21 s).
        QList<int> counts;
    };
    const Case cases[] = {
        {"slow but answering", false, {1, 0, 1, 0}},
        {"slow and never answering", true, {1, 2, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock caseClock;
        PolledFleet devices;
        devices.clock = &caseClock;
        devices.hosts = {"127.0.0.1", "127.0.0.2"};
        devices.refreshMsOf.insert("127.0.0.2", 7'000);
        TaskQueue::Options options;
        options.environment.clock = &caseClock;
        options.probes = devices.minerProbes();
        TaskQueue caseQueue(options);
        Fleet caseFleet(&caseQueue);
        const auto step = [&](qint64 ms) {
            const qint64 target = caseClock.nowMs() + ms;
            while (caseClock.nowMs() < target) {
                caseClock.advance(std::min<qint64>(50, target - caseClock.nowMs()));
                for (int i = 0; i < 5; ++i) {
                    caseClock.advance(0);
                    QCoreApplication::processEvents();
                }
            }
        };
        caseFleet.setIpRanges(ranges({{"127.0.0.1-2", true}}));
        step(1000);
        ASSERT_EQ(caseFleet.minersByIp().size(), 2);
        const MinerPtr slow = caseFleet.minersByIp().value("127.0.0.2");
        if (c.silent)
            devices.silent.insert("127.0.0.2");
        caseFleet.startPeriodicalUpdates();
        QList<int> seen;
        for (const qint64 at : {12'000, 14'000, 22'000, 24'000}) {
            step(at - caseClock.nowMs());
            seen.append(slow->notRespondingCount());
        }
        EXPECT_EQ(seen, c.counts);
        EXPECT_EQ(devices.refreshedAt.value("127.0.0.1"), (QList<qint64>{6000, 11000, 16000}))
            << "the healthy miner is asked at the period";
        caseFleet.shutdown();
        step(60'000);
    }
}

// A scan over a block whose empty addresses stay silent until the connect time-out takes longer
// than the period; the known miners are refreshed at their period all the same, a discovery turn
// that comes during the scan refreshes instead of starting the scan over, and what the scan found
// joins the map when it ends.
TEST_F(FleetTest, RefreshesKeepTheirPeriodDuringALongDiscovery) {
    discover({"127.0.0.1", "127.0.0.2"}, ranges({{"127.0.0.1-40", true}}));
    for (int host = 3; host <= 40; ++host)
        fleet.slow.insert(QStringLiteral("127.0.0.%1").arg(host));
    fleet.slowProbeMs = 30'000;
    fleet.hosts.insert("127.0.0.7"); // appeared since: found only when its slow probe answers
    fleet.refreshedAt.clear();
    fleet.probes.clear();
    service->startPeriodicalUpdates();

    advance(29'000);
    EXPECT_TRUE(service->discoveryRunning());
    EXPECT_FALSE(service->minersByIp().contains("127.0.0.7"));
    EXPECT_EQ(fleet.refreshedAt.value("127.0.0.1"), (QList<qint64>{6000, 11000, 16000, 21000, 26000}));
    EXPECT_EQ(fleet.refreshedAt.value("127.0.0.2"), fleet.refreshedAt.value("127.0.0.1"));
    EXPECT_EQ(maps.size(), 6) << "every iteration hands the map on, the scan's too";

    advance(10'000); // the scan ends at 31.3 s (its last probes started 300 ms after the first)
    EXPECT_FALSE(service->discoveryRunning());
    EXPECT_EQ(keysOf(service->minersByIp()), QStringList({"127.0.0.1", "127.0.0.2", "127.0.0.7"}));
    EXPECT_TRUE(maps.last().contains("127.0.0.7"));
    advance(2'000);
    EXPECT_TRUE(service->discoveryRunning());
    EXPECT_EQ(iterations, QStringList({"D:1000", "R:6000", "R:11000", "R:16000", "R:21000", "R:26000",
                                       "R:31000", "R:36000", "D:41000"}))
        << "the turn at 21 s came during the scan; the next discovery turn starts a new scan";
    EXPECT_EQ(fleet.refreshedAt.value("127.0.0.7"), (QList<qint64>{36000}));
    EXPECT_EQ(fleet.probes.value("127.0.0.3"), 2) << "one scan, then the one started at 41 s";
}

// A miner the loop refreshes during a long scan is also probed by the scan; both work on the one
// record, so the map holds it once, refreshed, and no reading or count is lost on the way.
TEST_F(FleetTest, RefreshAndScanOfTheSameMinerKeepOneRecord) {
    discover({"127.0.0.1", "127.0.0.2"}, ranges({{"127.0.0.1-40", true}}));
    const MinerPtr first = service->minersByIp().value("127.0.0.1");
    fleet.slow = {"127.0.0.1"}; // the scan's probe of a known miner answers late
    for (int host = 3; host <= 40; ++host)
        fleet.slow.insert(QStringLiteral("127.0.0.%1").arg(host));
    fleet.slowProbeMs = 12'000;
    service->startPeriodicalUpdates();
    advance(500);
    fleet.silent.insert("127.0.0.2");

    advance(12'000); // the scan's answer for 127.0.0.1 came after the refreshes at 6 and 11 s
    EXPECT_FALSE(service->discoveryRunning());
    EXPECT_EQ(keysOf(service->minersByIp()), QStringList({"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(service->minersByIp().value("127.0.0.1"), first) << "the same record, not a copy";
    EXPECT_EQ(miner("127.0.0.1")->refreshes, 2);
    EXPECT_EQ(miner("127.0.0.1")->notRespondingCount(), 0);
    // The silent one was not found by the scan but keeps the count its refreshes gave it.
    EXPECT_EQ(miner("127.0.0.2")->notRespondingCount(), 2);
}

// A range change during a long scan starts over at once with a cleared cache: the older scan is
// aborted, and what it found (here a miner found just before, still being unlocked when the ranges
// changed) never reaches the map, even though it lies outside the ranges now scanned.
TEST_F(FleetTest, RangeChangeDuringALongScanStartsOverAndDropsWhatTheOldScanFound) {
    discover({"127.0.0.1", "127.0.1.1"}, ranges({{"127.0.0.1-40", true}, {"127.0.1.1", true}}));
    for (int host = 3; host <= 40; ++host)
        fleet.slow.insert(QStringLiteral("127.0.0.%1").arg(host));
    fleet.slowProbeMs = 20'000;
    fleet.unlockMs = 10'000;
    fleet.hosts.insert("127.0.0.9");
    fleet.firmware.insert("127.0.0.9"); // a kind that takes an unlock
    service->startPeriodicalUpdates();
    advance(25'000); // the scan ended at 21.3 s; the unlock of 127.0.0.9 runs until 31.3 s
    ASSERT_FALSE(service->minersByIp().contains("127.0.0.9"));

    fleet.slow.clear();
    const qsizetype before = maps.size();
    service->setIpRanges(ranges({{"127.0.1.1", true}}));
    ASSERT_GT(maps.size(), before);
    EXPECT_TRUE(maps[before].isEmpty()) << "the list empties at once";
    advance(15'000);
    EXPECT_EQ(keysOf(service->minersByIp()), QStringList({"127.0.1.1"}));
    for (const QStringList& map : maps)
        EXPECT_FALSE(map.contains("127.0.0.9")) << map.join(u' ').toStdString();
    EXPECT_FALSE(service->discoveryRunning());
    EXPECT_GE(fleet.refreshedAt.value("127.0.1.1").size(), 5) << "the loop went on throughout";
}

TEST_F(FleetTest, SilentMinerIsDroppedWhenItsCountReachesSix) {
    discover({"127.0.0.1", "127.0.0.2"}, ranges({{"127.0.0.1-2", true}}));
    service->startPeriodicalUpdates();
    advance(500);
    fleet.silent.insert("127.0.0.2");
    auto silentMiner = miner("127.0.0.2");

    // Refreshes at 6, 11, 16 s count 1 to 3; the discovery at 21 s does not find it (no count);
    // refreshes at 26 and 31 s count 4 and 5: still listed.
    advance(31'000);
    EXPECT_EQ(silentMiner->notRespondingCount(), 5);
    EXPECT_TRUE(service->minersByIp().contains("127.0.0.2"));
    EXPECT_TRUE(maps.last().contains("127.0.0.2"));

    // The refresh at 36 s counts 6: dropped at the end of that very iteration.
    advance(5'000);
    EXPECT_EQ(iterations.last(), "R:36000");
    EXPECT_EQ(silentMiner->notRespondingCount(), 6);
    EXPECT_EQ(keysOf(service->minersByIp()), QStringList({"127.0.0.1"}));
    EXPECT_EQ(maps.last(), QStringList({"127.0.0.1"}));
}

// During a long command the refreshes go on, and a miner the command holds (silent while it
// flashes) stays listed, shown busy, until the command lets it go; then the ordinary rule drops it.
TEST_F(FleetTest, RefreshesGoOnDuringACommandWhichKeepsItsSilentMinersListed) {
    fleet.firmware = {"127.0.0.1", "127.0.0.2"};
    discover({"127.0.0.1", "127.0.0.2"}, ranges({{"127.0.0.1-2", true}}));
    service->startPeriodicalUpdates();
    advance(500);
    auto flashed = miner("127.0.0.2");
    auto other = miner("127.0.0.1");
    flashed->held = true;
    fleet.silent.insert("127.0.0.2");
    auto update = track(service->command({"127.0.0.2"}, MinerCommand::updateFirmware(nullptr)));
    const int refreshesBefore = other->refreshes;

    advance(45'000);
    EXPECT_FALSE(update.isCompleted());
    EXPECT_GE(other->refreshes, refreshesBefore + 6) << "refreshes wait for nothing";
    EXPECT_GT(flashed->notRespondingCount(), Fleet::maxNotResponding);
    EXPECT_EQ(flashed->busy(), QStringLiteral("updating firmware…"));
    EXPECT_TRUE(service->minersByIp().contains("127.0.0.2"));
    EXPECT_TRUE(maps.last().contains("127.0.0.2"));

    flashed->held = false;
    flashed->release();
    advance(100);
    ASSERT_TRUE(update.isCompleted());
    EXPECT_EQ(flashed->busy(), std::nullopt);
    advance(5'000);
    EXPECT_FALSE(service->minersByIp().contains("127.0.0.2"));
    EXPECT_EQ(maps.last(), QStringList({"127.0.0.1"}));
}

// "Clean cache" during a command starts the table over, except for the miners the command holds:
// they keep their row, their busy mark and their protection from the drop rule. A range change
// that leaves a held miner outside the scanned ranges drops it like the others.
TEST_F(FleetTest, CleanCacheKeepsTheMinersARunningCommandHolds) {
    fleet.firmware = {"127.0.0.1", "127.0.0.2"};
    discover({"127.0.0.1", "127.0.0.2"}, ranges({{"127.0.0.1-2", true}}));
    auto flashed = miner("127.0.0.2");
    auto other = miner("127.0.0.1");
    flashed->held = true;
    fleet.silent.insert("127.0.0.2");
    auto update = track(service->command({"127.0.0.2"}, MinerCommand::updateFirmware(nullptr)));
    advance(100);
    ASSERT_EQ(flashed->busy(), QStringLiteral("updating firmware…"));

    auto clean = track(service->discoverMiners(true));
    EXPECT_EQ(maps.last(), QStringList({"127.0.0.2"})) << "the held miner keeps its row at once";
    advance(1'000);
    ASSERT_TRUE(clean.isCompleted());
    EXPECT_EQ(keysOf(service->minersByIp()), QStringList({"127.0.0.1", "127.0.0.2"}));
    EXPECT_NE(service->minersByIp().value("127.0.0.1"), other) << "the others start over";
    EXPECT_EQ(service->minersByIp().value("127.0.0.2"), flashed);
    EXPECT_EQ(miner("127.0.0.2")->busy(), QStringLiteral("updating firmware…"));

    service->setIpRanges(ranges({{"127.0.0.1", true}}));
    advance(1'000);
    EXPECT_EQ(keysOf(service->minersByIp()), QStringList({"127.0.0.1"}));

    flashed->held = false;
    flashed->release();
    advance(100);
    EXPECT_TRUE(update.isCompleted());
}

TEST_F(FleetTest, RangeChangesRescanWithAClearedCache) {
    discover({"127.0.0.1"}, ranges({{"127.0.0.1-2", true}, {"127.0.1.1-2", false}}));
    fleet.hosts.insert("127.0.1.1");
    const auto firstMiner = service->minersByIp().value("127.0.0.1");

    // A changed description alone starts nothing.
    IpRangeMap described = ranges({{"127.0.0.1-2", true}, {"127.0.1.1-2", false}});
    described.insert("127.0.1.1-2", IpRangeInfo::create(false, "new words"));
    fleet.probes.clear();
    service->setIpRanges(described);
    advance(1'000);
    EXPECT_EQ(callbacks, 0);
    EXPECT_TRUE(fleet.probes.isEmpty());

    // Enabling a range empties the list at once, then refills it with fresh miners.
    service->setIpRanges(ranges({{"127.0.0.1-2", true}, {"127.0.1.1-2", true}}));
    ASSERT_EQ(maps.size(), 1);
    EXPECT_TRUE(maps.first().isEmpty());
    EXPECT_TRUE(service->minersByIp().isEmpty());
    advance(1'000);
    EXPECT_EQ(keysOf(service->minersByIp()), QStringList({"127.0.0.1", "127.0.1.1"}));
    EXPECT_EQ(maps.last(), QStringList({"127.0.0.1", "127.0.1.1"}));
    EXPECT_NE(service->minersByIp().value("127.0.0.1"), firstMiner) << "the cache was cleared";

    // Removing a range counts as a change too.
    maps.clear();
    service->setIpRanges(ranges({{"127.0.1.1-2", true}}));
    advance(1'000);
    EXPECT_EQ(maps.first(), QStringList());
    EXPECT_EQ(keysOf(service->minersByIp()), QStringList({"127.0.1.1"}));
}

TEST_F(FleetTest, OverlappingRangesProbeSharedAddressesTwice) {
    fleet.hosts = {"127.0.0.3"};
    service->setIpRanges(ranges({{"127.0.0.1-4", true}, {"127.0.0.3-6", true}, {"127.0.0.9", false}}));
    advance(1'000);
    EXPECT_EQ(fleet.probes.value("127.0.0.1"), 1);
    EXPECT_EQ(fleet.probes.value("127.0.0.3"), 2);
    EXPECT_EQ(fleet.probes.value("127.0.0.4"), 2);
    EXPECT_EQ(fleet.probes.value("127.0.0.6"), 1);
    EXPECT_EQ(fleet.probes.value("127.0.0.9"), 0);
    EXPECT_EQ(keysOf(service->minersByIp()), QStringList({"127.0.0.3"}));
}

TEST_F(FleetTest, CommandsReachOnlyKnownMinersAmongTheAddresses) {
    fleet.firmware = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    discover({"127.0.0.1", "127.0.0.2", "127.0.0.3"}, ranges({{"127.0.0.1-3", true}}));

    auto all = track(service->command({}, MinerCommand::plain(CommandKind::reboot)));
    advance(100);
    ASSERT_TRUE(all.isCompleted());
    EXPECT_FALSE(all.hasError());
    for (const char* ip : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
        EXPECT_TRUE(miner(ip)->calls.contains("reboot")) << ip;

    const QList<std::optional<BaseMinerPool>> pools{BaseMinerPool{"stratum+tcp://pool:3333", "worker", "x"},
                                                    std::nullopt, std::nullopt};
    auto some = track(service->command({"127.0.0.2", "127.0.0.77"}, MinerCommand::changePools(pools)));
    advance(100);
    ASSERT_TRUE(some.isCompleted());
    EXPECT_TRUE(miner("127.0.0.2")->calls.contains("changePools"));
    EXPECT_FALSE(miner("127.0.0.1")->calls.contains("changePools"));
    EXPECT_FALSE(miner("127.0.0.3")->calls.contains("changePools"));

    EXPECT_EQ(keysOf(service->getMinersByIps({"127.0.0.3", "127.0.0.1", "10.0.0.1"})),
              QStringList({"127.0.0.1", "127.0.0.3"}));
}

TEST_F(FleetTest, ASecondCommandWaitsItsTurnAndAbortsEndQuietly) {
    fleet.firmware = {"127.0.0.1"};
    discover({"127.0.0.1"}, ranges({{"127.0.0.1", true}}));
    miner("127.0.0.1")->held = true;
    auto first = track(service->command({"127.0.0.1"}, MinerCommand::plain(CommandKind::stop)));
    pump();
    ASSERT_FALSE(first.isCompleted());
    auto second = track(
        service->command({"127.0.0.1"}, MinerCommand::plain(CommandKind::start))); // waits for the first
    pump();
    EXPECT_FALSE(miner("127.0.0.1")->calls.contains("start"));
    miner("127.0.0.1")->held = false;
    miner("127.0.0.1")->release();
    advance(100);
    ASSERT_TRUE(first.isCompleted());
    EXPECT_FALSE(first.hasError()) << errorText(first.error()).toStdString();
    ASSERT_TRUE(second.isCompleted());
    EXPECT_FALSE(second.hasError());

    // A failure other than an abort reaches the caller.
    ExternalResult<void> failing;
    auto filtered = track(Fleet::ignoreAbortException(failing.task()));
    failing.fail(AppException("boom"));
    ASSERT_TRUE(filtered.hasError());
    EXPECT_EQ(errorText(filtered.error()), "boom");
}

TEST_F(FleetTest, UnlockHandsTheMapOnWhenDone) {
    discover({"127.0.0.1"}, ranges({{"127.0.0.1", true}}));
    auto unlocked = track(service->unlockMiners(std::nullopt, QStringLiteral("secret"), false));
    advance(100);
    ASSERT_TRUE(unlocked.isCompleted());
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(queue->password(), std::optional<QString>("secret"));
}

TEST_F(FleetTest, ShutdownStopsTheLoopEvenWithAnIterationRunning) {
    discover({"127.0.0.1"}, ranges({{"127.0.0.1", true}}));
    fleet.refreshMs = 3'000;
    service->startPeriodicalUpdates();
    advance(6'000); // a refresh is running now
    service->shutdown();
    advance(30'000);
    EXPECT_EQ(iterations, QStringList({"D:1000", "R:6000"}));

    // stopPeriodicalUpdates alone lets the running iteration plan the next one.
    iterations.clear();
    service->startPeriodicalUpdates();
    advance(6'000);
    service->stopPeriodicalUpdates();
    advance(10'000);
    EXPECT_GE(iterations.size(), 3);
}

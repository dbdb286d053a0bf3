// Discovery and statistics refresh tasks: the staggered probes, which answer wins, known miners,
// the address sequence, and the bound on what is in flight over thousands of addresses.

#include "core/work/notification_service.h"
#include "core/work/tasks/discover_task.h"
#include "core/work/tasks/update_statistics_task.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

// Time moves only when a test advances the manual clock, so probe starts and delays are exact to
// the millisecond. The clock is declared first because the other members keep pointers to it.
class DiscoveryTest : public ::testing::Test {
protected:
    ManualClock clock;
    NotificationService notifications{&clock};
    TaskEnvironment env{&clock, &notifications};
    FakeFleet fleet{&clock};

    // Builds the task without starting it, so a test can set limits or inspect it first. Results
    // and errors are indexed in the order of the addresses given.
    std::shared_ptr<DiscoverTask> discover(const QStringList& addresses, MinersMap known = {}) {
        return makeTask<DiscoverTask>(env, fleet.probes().list(), AddressSequence::fromAddresses(addresses),
                                      std::move(known), 0);
    }
};

TEST_F(DiscoveryTest, FirmwareProbeStarts300msAfterTheCgminerProbe) {
    const QString ip = QStringLiteral("127.0.0.9");
    // This map decides which probe finds a miner at an address; a probe of another kind finds none
    // there, and an address without an entry has no miner.
    fleet.kindByIp.insert(ip, QStringLiteral("Antminer"));
    auto task = discover({ip});
    auto result = track(task->start());
    // Log entries read kind@address@time. The first probe starts inside start(), at time 0, before
    // the clock has moved.
    EXPECT_EQ(fleet.probeLog, QStringList{QStringLiteral("Cgminer@127.0.0.9@0")});
    clock.advance(299);
    EXPECT_FALSE(result.isCompleted()); // the cgminer probe's nothing does not end the iteration
    // The second probe starts at 300 and, having no delay, also answers within this same advance.
    clock.advance(1);
    EXPECT_EQ(fleet.probeLog,
              (QStringList{QStringLiteral("Cgminer@127.0.0.9@0"), QStringLiteral("Antminer@127.0.0.9@300")}));
    ASSERT_TRUE(result.isCompleted());
    ASSERT_EQ(result.value().size(), 1);
    EXPECT_EQ(result.value().value(ip)->kindName(), QStringLiteral("Antminer"));
}

TEST_F(DiscoveryTest, FirstMinerWinsAndBothProbesStillRun) {
    const QString ip = QStringLiteral("127.0.0.10");
    fleet.kindByIp.insert(ip, QStringLiteral("Cgminer"));
    auto task = discover({ip});
    auto result = track(task->start());
    ASSERT_TRUE(result.isCompleted()); // the cgminer probe answered at once
    EXPECT_EQ(result.value().value(ip)->kindName(), QStringLiteral("Cgminer"));
    // The iteration keeps its slot until the other probe has ended.
    EXPECT_EQ(task->iterationsInFlight(), 1);
    // The losing probe is not cancelled: it starts at 300 as usual, and its end releases the slot.
    clock.advance(300);
    EXPECT_EQ(fleet.probeLog.size(), 2);
    EXPECT_EQ(task->iterationsInFlight(), 0);
}

// One probe's script: after `ms` on the clock it finds a miner, finds none, or fails.
struct ProbeScript {
    qint64 ms;
    enum { miner, none, failure } answer;
};

[[noreturn]] void failProbe() {
    throw AppException(QStringLiteral("probe failed"));
}

// The arguments are taken by value because the coroutine suspends at the first co_await; a
// reference to the caller's string could dangle by the time it resumes. The clock is a plain
// pointer and has to outlive the probe.
QCoro::Task<MinerPtr> scriptedProbe(Clock* clock, ProbeScript script, QString ip) {
    co_await clockDelay(clock, script.ms);
    if (script.answer == ProbeScript::failure)
        failProbe();
    // Stays null for the "none" answer, which is how a probe reports that it found nothing without
    // failing.
    MinerPtr found;
    if (script.answer == ProbeScript::miner)
        found = std::make_shared<FakeMiner>(ip);
    co_return found;
}

// The lambda is not a coroutine itself: it copies its captures into scriptedProbe's parameters and
// returns. Were it one, its captures would live in the closure and not in the coroutine frame. The
// known miner passed as second argument is ignored.
Discoverer scripted(Clock* clock, ProbeScript script) {
    return [clock, script](QString ip, MinerPtr) { return scriptedProbe(clock, script, std::move(ip)); };
}

TEST_F(DiscoveryTest, ProbeRaceTheFirstMinerWinsAnEarlierErrorFailsAndAllNoneIsNotFound) {
    // The second probe starts 300 ms after the first; `ms` counts from each probe's own start.
    struct Case {
        const char* name;
        ProbeScript first;
        ProbeScript second;
        QString error; // empty: a miner found
    };
    // On the task's own timeline, the second probe ends at 300 plus its delay. In the first case
    // none comes at 10 and the miner at 320, so the miner is taken. In the third the error at 10
    // precedes the miner at 320 and decides. In the last the miner at 305 precedes the error at
    // 400, which no longer counts.
    const std::vector<Case> cases = {
        {"none, then a miner", {10, ProbeScript::none}, {20, ProbeScript::miner}, {}},
        {"both none", {10, ProbeScript::none}, {20, ProbeScript::none}, QStringLiteral("Miner not found")},
        {"an error before a miner",
         {10, ProbeScript::failure},
         {20, ProbeScript::miner},
         QStringLiteral("probe failed")},
        {"a miner before an error", {400, ProbeScript::failure}, {5, ProbeScript::miner}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one clock that is never reset, so each task's delays count from wherever
        // the previous case left it.
        auto task = makeTask<DiscoverTask>(
            env, std::vector<Discoverer>{scripted(&clock, c.first), scripted(&clock, c.second)},
            AddressSequence::fromAddresses({QStringLiteral("127.0.0.50")}), MinersMap{}, 0);
        auto result = track(task->start());
        // Well past 400 ms, the latest end of any scripted probe, so the slot check at the end of
        // the loop is meaningful.
        clock.advance(1'000);
        ASSERT_TRUE(result.isCompleted());
        EXPECT_EQ(result.value().size(), c.error.isEmpty() ? 1 : 0);
        if (c.error.isEmpty())
            EXPECT_EQ(task->errorOf(0), nullptr);
        else
            EXPECT_EQ(errorText(task->errorOf(0)), c.error);
        EXPECT_EQ(task->iterationsInFlight(), 0);
    }
}

TEST_F(DiscoveryTest, AbortDropsProbesNotYetStartedAndTheirIterationsEnd) {
    fleet.kindByIp.insert(QStringLiteral("127.0.0.31"), QStringLiteral("Antminer"));
    auto task = discover({QStringLiteral("127.0.0.30"), QStringLiteral("127.0.0.31")});
    auto result = track(task->start());
    EXPECT_EQ(task->iterationsInFlight(), 2); // both wait for their firmware probe
    // Both iterations end inside abort(), without the clock moving: each was waiting for the
    // stagger, with no probe open.
    task->abort();
    EXPECT_EQ(task->iterationsInFlight(), 0);
    EXPECT_EQ(task->completedIterations(), 2);
    // Moves past the 300 ms mark, where a start that was still scheduled would show up in the
    // probe log.
    clock.advance(1'000);
    EXPECT_EQ(fleet.probeLog.size(), 2) << "only the two cgminer probes ran";
    // Although both iterations count as completed, the aborted task's future ends with an error
    // and not with a partial map.
    EXPECT_TRUE(result.hasError());
}

TEST_F(DiscoveryTest, AddressWithoutMinerOrWithAFailingProbeIsRecordedAsAnError) {
    fleet.probeErrorByIp.insert(QStringLiteral("127.0.0.12"), QStringLiteral("Socket error"));
    fleet.kindByIp.insert(QStringLiteral("127.0.0.13"), QStringLiteral("Antminer"));
    // The three addresses cover no miner, a failing probe and a miner that only the second probe
    // finds; their errors are looked up by position, 0 and 1.
    auto task =
        discover({QStringLiteral("127.0.0.11"), QStringLiteral("127.0.0.12"), QStringLiteral("127.0.0.13")});
    auto result = track(task->start());
    clock.advance(300);
    ASSERT_TRUE(result.isCompleted());
    EXPECT_EQ(result.value().keys(), QStringList{QStringLiteral("127.0.0.13")});
    EXPECT_EQ(errorText(task->errorOf(0)), QStringLiteral("Miner not found"));
    // An error before any miner fails the iteration with that error.
    EXPECT_EQ(errorText(task->errorOf(1)), QStringLiteral("Socket error"));
    // Failed addresses are normal in a scan, so they post no card, unlike the reboot of a silent
    // miner.
    EXPECT_TRUE(notifications.notifications().isEmpty());
}

TEST_F(DiscoveryTest, KnownMinersAreRefreshedByTheirOwnKind) {
    auto cgminer = std::make_shared<FakeMiner>(QStringLiteral("127.0.0.20"), QStringLiteral("Cgminer"));
    auto firmware = std::make_shared<FakeMiner>(QStringLiteral("127.0.0.21"), QStringLiteral("Antminer"));
    auto task = discover({cgminer->ip(), firmware->ip()}, minersMap(cgminer, firmware));
    auto result = track(task->start());
    clock.advance(300);
    ASSERT_TRUE(result.isCompleted());
    // Compares pointers: the result holds the very objects passed in, so whoever already keeps
    // them sees the refreshed state.
    EXPECT_EQ(result.value().value(cgminer->ip()), cgminer);
    EXPECT_EQ(result.value().value(firmware->ip()), firmware);
    // A count of 2 would mean that the probe of the other kind had refreshed the miner as well.
    EXPECT_EQ(cgminer->refreshes, 1);
    EXPECT_EQ(firmware->refreshes, 1);
}

TEST_F(DiscoveryTest, EmptySequenceYieldsAnEmptyMapAtOnce) {
    auto task = discover({});
    EXPECT_EQ(task->iterations(), 0);
    // With no iterations the future completes inside start(), without any clock step, and so start
    // and end time are equal.
    auto result = track(task->start());
    ASSERT_TRUE(result.isCompleted());
    EXPECT_TRUE(result.value().isEmpty());
    EXPECT_EQ(task->startTime(), task->endTime());
}

TEST_F(DiscoveryTest, AddressSequenceCountsAndIndexesRangesArithmetically) {
    AddressSequence sequence;
    sequence.append(parseRangeIpAddress(QStringLiteral("10.0.0.0-10.0.255.255")).sequence());
    sequence.append(parseRangeIpAddress(QStringLiteral("192.168.1.250-255")).sequence());
    sequence.append(parseRangeIpAddress(QStringLiteral("10.0.0.1")).sequence()); // overlaps: probed twice
    // The first range covers 256 times 256 addresses, the second 250 to 255 inclusive, the third a
    // single one. The indexes below probe both edges of each range: 65,535 is the last of the
    // first and 65,536 the first of the second.
    EXPECT_EQ(sequence.size(), 65'536u + 6u + 1u);
    EXPECT_EQ(sequence.at(0).ip(), QStringLiteral("10.0.0.0"));
    EXPECT_EQ(sequence.at(65'535).ip(), QStringLiteral("10.0.255.255"));
    EXPECT_EQ(sequence.at(65'536).ip(), QStringLiteral("192.168.1.250"));
    EXPECT_EQ(sequence.at(65'541).ip(), QStringLiteral("192.168.1.255"));
    EXPECT_EQ(sequence.at(65'542).ip(), QStringLiteral("10.0.0.1"));
    // The index equal to the size is already out of range.
    EXPECT_THROW(sequence.at(65'543), StateException);

    // A whole /8 is counted without being walked.
    const auto big = AddressSequence::fromRangeTexts({QStringLiteral("10.0.0.0-10.255.255.255")});
    EXPECT_EQ(big.size(), 16'777'216u);
    EXPECT_EQ(big.at(16'777'215).ip(), QStringLiteral("10.255.255.255"));
    // An octet above 255 is rejected with an exception, not clamped or skipped.
    EXPECT_THROW(AddressSequence::fromRangeTexts({QStringLiteral("10.0.0.300")}), InvalidArgumentException);
}

TEST_F(DiscoveryTest, DiscoveryOf4096AddressesKeepsTheBoundInFlight) {
    constexpr int bound = 128;
    QList<IpSequence> ranges{IpSequence(MinerIp(QStringLiteral("127.1.0.0")).code(),
                                        MinerIp(QStringLiteral("127.1.15.255")).code())};
    const AddressSequence addresses(ranges);
    ASSERT_EQ(addresses.size(), 4096u);
    for (quint64 i = 0; i < addresses.size(); i += 3)
        fleet.kindByIp.insert(addresses.at(i).ip(),
                              i % 2 ? QStringLiteral("Cgminer") : QStringLiteral("Antminer"));
    fleet.probeDelayMs = 450; // slower than the stagger: both probes of an address overlap

    auto task = makeTask<DiscoverTask>(env, fleet.probes().list(), addresses, MinersMap{}, 0);
    task->setMaxIterationsInFlight(bound);
    auto result = track(task->start());
    for (int step = 0; step < 10'000 && !result.isCompleted(); ++step)
        clock.advance(50);
    ASSERT_TRUE(result.isCompleted());
    EXPECT_EQ(task->completedIterations(), 4096);
    EXPECT_EQ(task->peakIterationsInFlight(), bound);
    // Each address in flight has at most its two probes open.
    EXPECT_LE(fleet.gauge->peak, 2 * bound);
    EXPECT_EQ(fleet.gauge->started, 2 * 4096);
    EXPECT_EQ(result.value().size(), 1366);
    // The addresses without a miner are counted, with no entry each, and still tell their error.
    EXPECT_EQ(task->notFoundCount(), 4096 - 1366);
    EXPECT_EQ(task->errorCount(), 4096 - 1366);
    EXPECT_TRUE(task->errors().empty());
    EXPECT_EQ(errorText(task->errorOf(1)), QStringLiteral("Miner not found"));
    EXPECT_EQ(task->errorOf(0), nullptr);
    clock.advance(1000);
    EXPECT_EQ(fleet.gauge->current, 0);
}

TEST_F(DiscoveryTest, RefreshOf4096MinersKeepsTheBoundInFlight) {
    auto gauge = std::make_shared<InFlightGauge>();
    MinersMap miners;
    for (int i = 0; i < 4096; ++i) {
        auto miner = std::make_shared<FakeMiner>(
            MinerIp::fromIntCode(MinerIp(QStringLiteral("127.2.0.0")).code() + i).ip());
        miner->gauge = gauge;
        // Delays of 1 to 17 ms make the miners finish out of order, so slots are freed one by one
        // and not in whole batches.
        miner->delayMs = 1 + i % 17;
        miner->clock = &clock;
        miners.insert(miner->ip(), miner);
    }
    auto task = makeTask<UpdateStatisticsTask>(env, miners);
    EXPECT_EQ(task->name(), QStringLiteral("Update statistics"));
    EXPECT_EQ(task->priority(), 0);
    task->setMaxIterationsInFlight(256);
    auto result = track(task->start());
    for (int step = 0; step < 10'000 && !result.isCompleted(); ++step)
        clock.advance(1);
    ASSERT_TRUE(result.isCompleted());
    // The peak equals the limit exactly, so free slots are filled up but never exceeded. The gauge
    // sits in the miners and measures this independently of the task's own counter.
    EXPECT_EQ(gauge->peak, 256);
    EXPECT_EQ(gauge->started, 4096);
    EXPECT_EQ(task->results().size(), 4096u);
    EXPECT_TRUE(notifications.notifications().isEmpty());
}

} // namespace

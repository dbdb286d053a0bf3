/*
 * Checks that a table state turns a map of live miners into a sorted and filtered list of
 * snapshots in pool workers and publishes it under a rising generation number. A new map, a new
 * comparator or a changed filter submits one ordering, and the tests wait for its generation
 * before they read the state. Since two workers can finish out of turn, some tests hold a worker
 * with a semaphore to fix the order of the results. Others use snapshots directly, from several
 * threads or beside an earlier snapshot, to check that texts are right and are reused where
 * readings are unchanged.
 */
#include "core/net/worker_pool.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace {
// Keeps the displayed order, so one list comparison checks both which miners are shown and how
// they are sorted.
QStringList ips(const SortedFleet& state) {
    QStringList list;
    for (const auto& miner : state.miners)
        list.append(miner->ip());
    return list;
}

// The state holds a pointer to the pool, so the pool is declared first: members are destroyed in
// reverse order and the state goes while the pool still exists.
struct StateFixture : ::testing::Test {
    WorkerPool pool{WorkerPool::Options{2, 10'000}};
    FleetTableState tableState{&pool};

    // Generations count the state's submissions from 1, so a test that sets a list and then a
    // comparator waits for 2. The comparison is >= because an older result can be dropped, and its
    // number is then never published.
    bool waitForGeneration(quint64 generation) {
        return spinUntil([&] { return tableState.publishedGeneration() >= generation; }, 10'000);
    }
};
} // namespace

TEST_F(StateFixture, StartsEmptyInAddressOrder) {
    EXPECT_TRUE(tableState.state().miners.isEmpty());
    EXPECT_EQ(tableState.state().comparator, &MinerComparators::ipAscComparator);
}

TEST_F(StateFixture, SortsTheNewListInTheWorkerWithTheChosenComparator) {
    MinersMap map;
    // Address, text and hashrate order all differ here. As text .10 and .100 come before .9; by
    // address it is .9, .10, .100; by falling hashrate it is .9 (110), .100 (100), .10 (90).
    map.insert("10.0.0.10", fakeMiner("10.0.0.10", 90));
    map.insert("10.0.0.9", fakeMiner("10.0.0.9", 110));
    map.insert("10.0.0.100", fakeMiner("10.0.0.100", 100));
    QSignalSpy published(&tableState, &FleetTableState::stateChanged);
    tableState.setMinersList(map);
    ASSERT_TRUE(waitForGeneration(1));
    // By address value, not by text.
    EXPECT_EQ(ips(tableState.state()), (QStringList{"10.0.0.9", "10.0.0.10", "10.0.0.100"}));

    tableState.setComparator(MinerComparators::hashrateDescComparator);
    ASSERT_TRUE(waitForGeneration(2));
    EXPECT_EQ(ips(tableState.state()), (QStringList{"10.0.0.9", "10.0.0.100", "10.0.0.10"}));
    EXPECT_EQ(tableState.state().comparator, &MinerComparators::hashrateDescComparator);

    // A refresh keeps the chosen order.
    static_cast<FakeMiner*>(map.value("10.0.0.10").get())->reported.hashrate = 500;
    // The map still holds the same miner objects, so handing it over again is what brings the new
    // reading in. With 500 the miner .10 moves ahead of 110 and 100.
    tableState.setMinersList(map);
    ASSERT_TRUE(waitForGeneration(3));
    EXPECT_EQ(ips(tableState.state()), (QStringList{"10.0.0.10", "10.0.0.9", "10.0.0.100"}));
    // One signal for each published result: the first list, the new comparator and the refresh.
    EXPECT_EQ(published.count(), 3);
}

TEST_F(StateFixture, PublishesSnapshotsNotTheLiveMiners) {
    auto miner = fakeMiner("10.0.0.1", 95.37);
    miner->setNotRespondingCount(3);
    tableState.setMinersList({{miner->ip(), miner}});
    ASSERT_TRUE(waitForGeneration(1));
    // Changed after the publish: the live miner now says 1 and 0, while the shown snapshot must
    // keep 95.37 and 3. The live object stays reachable by its address through liveMiner().
    miner->reported.hashrate = 1;
    miner->setNotRespondingCount(0);
    const auto& shown = tableState.state().miners.first();
    EXPECT_EQ(shown->text(MinerFieldEnum::hashrate), QStringLiteral("95.37 TH/s"));
    EXPECT_EQ(shown->readings().notRespondingCount, 3);
    EXPECT_EQ(tableState.liveMiner("10.0.0.1"), miner);
    EXPECT_EQ(tableState.state().widestTexts.value(static_cast<int>(MinerFieldEnum::hashrate)).value(0),
              QStringLiteral("95.37 TH/s"));
}

// A snapshot shows the catalogue texts of the readings it copied, the same to every thread that
// asks for them first at once (the sort and the column sizing run in workers).
TEST(MinerSnapshot, TextsAreTheCatalogueTextsOfItsReadingsFromAnyThread) {
    auto miner = fakeMiner("10.0.0.7", 95.37, true);
    miner->reported.power = 3250;
    const auto snapshot = MinerSnapshot::of(*miner);
    const MinerReadings& readings = snapshot->readings();
    EXPECT_EQ(snapshot->ip(), QStringLiteral("10.0.0.7"));
    EXPECT_TRUE(readings.hasDashboard);
    EXPECT_EQ(readings.kindName, QStringLiteral("Antminer"));

    // Built from the readings and not with text(), so the first request for a text is left to the
    // threads below. The list is later indexed by enum value, which needs MinerField::all() to go
    // in enum order.
    QStringList expected;
    for (const auto field : MinerField::all()) {
        if (field == MinerFieldEnum::ip)
            expected << QStringLiteral("10.0.0.7");
        else if (field == MinerFieldEnum::lockState)
            expected << QString();
        else
            expected << readings[field].displayValue();
    }
    // Fixed texts pin the formatting itself. Without them a wrong displayValue() could appear on
    // both sides of the comparison and go unnoticed.
    EXPECT_EQ(expected.at(static_cast<int>(MinerFieldEnum::hashrate)), QStringLiteral("95.37 TH/s"));
    EXPECT_EQ(expected.at(static_cast<int>(MinerFieldEnum::platform)), QStringLiteral("Xil"));
    EXPECT_EQ(expected.at(static_cast<int>(MinerFieldEnum::boardTemp)), QStringLiteral("no data"));

    std::array<QStringList, 4> seen;
    std::vector<std::thread> readers;
    // Each thread appends to a list of its own, so the lists need no lock and the snapshot is the
    // one object the threads use together.
    for (auto& texts : seen)
        readers.emplace_back([&snapshot, &texts] {
            for (const auto field : MinerField::all())
                texts << snapshot->text(field);
        });
    // All threads are joined before the lists are read, and before the lists and the snapshot they
    // refer to go out of scope.
    for (auto& reader : readers)
        reader.join();
    for (const auto& texts : seen)
        EXPECT_EQ(texts, expected);
}

// A refresh's snapshot takes the texts of the unchanged readings from the miner's last snapshot and
// formats the rest: every text is what formatting its own readings gives.
TEST(MinerSnapshot, TakesOverTheTextsOfUnchangedReadingsAndFormatsTheChangedOnes) {
    // Texts on the heap, as a miner's readings hold them: a shared text is then a reused one.
    MinerReadings base = MinerReadings::at(QString::fromLatin1("10.0.0.7"));
    base.model = QString::fromLatin1("Antminer S19");
    base.uptime = std::chrono::seconds(3'700);
    base.hashrate = 95.37;
    base.hashrateMeasure = HrMeasureEnum::tHs;
    base.platform = QString::fromLatin1("xil");
    base.installType = QString::fromLatin1("nand");
    base.firmware = QString::fromLatin1("2024.1");
    base.power = 3250;
    base.chipTemp = TempRange{71, 55};
    base.boardTemp = TempRange{60, 48};
    base.fanSpeed = QList<Fan>{{4800}, {4860}};
    base.poolUrl = QString::fromLatin1("stratum+tcp://pool.example:3333");
    base.worker = QString::fromLatin1("farm.7");
    base.mac = QString::fromLatin1("00:11:22:33:44:55");
    base.hostname = QString::fromLatin1("rack1-7");
    base.minerState = QString::fromLatin1("mining");
    base.lastError = QString::fromLatin1("Connection refused");
    base.sinceLastAnswer = std::chrono::seconds(5);

    using Change = void (*)(MinerReadings&);
    // Each entry pairs the field whose text must change with the edit that changes it. The
    // hashrate is there twice because its text depends on the number and on the unit, and a change
    // of either must give a new text. The edits with reset() cover a reading that disappears.
    const std::vector<std::pair<MinerFieldEnum, Change>> changes = {
        {MinerFieldEnum::model, [](MinerReadings& r) { r.model = QStringLiteral("Antminer S21"); }},
        {MinerFieldEnum::uptime, [](MinerReadings& r) { r.uptime = std::chrono::seconds(3'705); }},
        {MinerFieldEnum::hashrate, [](MinerReadings& r) { r.hashrate = 96.01; }},
        {MinerFieldEnum::hashrate, [](MinerReadings& r) { r.hashrateMeasure = HrMeasureEnum::gHs; }},
        {MinerFieldEnum::platform, [](MinerReadings& r) { r.platform = QStringLiteral("bb"); }},
        {MinerFieldEnum::installType, [](MinerReadings& r) { r.installType.reset(); }},
        {MinerFieldEnum::firmware, [](MinerReadings& r) { r.firmware = QStringLiteral("2024.2"); }},
        {MinerFieldEnum::power, [](MinerReadings& r) { r.power = 3190; }},
        {MinerFieldEnum::chipTemp,
         [](MinerReadings& r) {
             r.chipTemp = TempRange{72, 55};
         }},
        {MinerFieldEnum::boardTemp,
         [](MinerReadings& r) {
             r.boardTemp = TempRange{60, 47};
         }},
        {MinerFieldEnum::fanSpeed,
         [](MinerReadings& r) {
             r.fanSpeed = QList<Fan>{{4800}, {4920}};
         }},
        {MinerFieldEnum::poolUrl, [](MinerReadings& r) { r.poolUrl.reset(); }},
        {MinerFieldEnum::worker, [](MinerReadings& r) { r.worker = QStringLiteral("farm.8"); }},
        {MinerFieldEnum::mac, [](MinerReadings& r) { r.mac = QStringLiteral("00:11:22:33:44:56"); }},
        {MinerFieldEnum::hostname, [](MinerReadings& r) { r.hostname = QStringLiteral("rack1-8"); }},
        {MinerFieldEnum::minerState, [](MinerReadings& r) { r.minerState = QStringLiteral("idle"); }},
        {MinerFieldEnum::lastError, [](MinerReadings& r) { r.lastError.reset(); }},
        {MinerFieldEnum::lastAnswer, [](MinerReadings& r) { r.sinceLastAnswer = std::chrono::seconds(10); }},
    };
    for (const auto& [changed, change] : changes) {
        // One text() call formats all the texts of a snapshot; the sharing checks below depend on
        // that, as they expect texts of fields that were not asked for here.
        const auto earlier = std::make_shared<MinerSnapshot>(base);
        earlier->text(MinerFieldEnum::ip); // formatted, as the last refresh's ordering left it
        MinerReadings next = base;
        change(next);
        const auto fresh = std::make_shared<MinerSnapshot>(next);
        // Both hold the same readings. The fresh one formats everything itself and so gives the
        // reference; this one gets the chance to reuse, and formatTextsFrom() runs before any text
        // is asked of it.
        const auto reusing = std::make_shared<MinerSnapshot>(next);
        reusing->formatTextsFrom(*earlier);
        for (const auto field : MinerField::all()) {
            SCOPED_TRACE(qPrintable(MinerField::getStringValue(changed) +
                                    QStringLiteral(" changed, reading ") +
                                    MinerField::getStringValue(field)));
            EXPECT_EQ(reusing->text(field), fresh->text(field));
            if (field == MinerFieldEnum::ip || field == MinerFieldEnum::lockState)
                continue;
            // The one changed field is formatted again; the others are the earlier texts.
            EXPECT_EQ(reusing->text(field).isSharedWith(earlier->text(field)), field != changed);
        }
        // Proves that the edit shows in the text. If it did not, a stale text taken over by
        // mistake would still equal the fresh one.
        EXPECT_NE(reusing->text(changed), earlier->text(changed));
    }

    // An earlier snapshot not yet formatted is not waited for: the texts are formatted anew.
    const auto unformatted = std::make_shared<MinerSnapshot>(base);
    const auto next = std::make_shared<MinerSnapshot>(base);
    // The readings are identical, so equal text with separate data shows that it was formatted
    // here. The earlier snapshot gets its own texts only when the last check asks for one.
    next->formatTextsFrom(*unformatted);
    EXPECT_EQ(next->text(MinerFieldEnum::hashrate), QStringLiteral("95.37 TH/s"));
    EXPECT_FALSE(
        next->text(MinerFieldEnum::hashrate).isSharedWith(unformatted->text(MinerFieldEnum::hashrate)));
}

// Each refresh's list reuses the texts its miners' last snapshots formatted.
TEST_F(StateFixture, ARefreshReusesTheTextsOfReadingsThatDidNotChange) {
    MinersMap map;
    map.insert("10.0.0.10", fakeMiner("10.0.0.10", 90));
    map.insert("10.0.0.9", fakeMiner("10.0.0.9", 110));
    tableState.setMinersList(map);
    ASSERT_TRUE(waitForGeneration(1));
    // A copy, because the next publish replaces the state and the texts of both refreshes are
    // compared.
    const SortedFleet first = tableState.state();
    static_cast<FakeMiner*>(map.value("10.0.0.10").get())->reported.hashrate = 500;
    tableState.setMinersList(map);
    ASSERT_TRUE(waitForGeneration(2));
    const SortedFleet second = tableState.state();
    // The order is by address, so .10 stays in row 1 even with 500. Row 0 is therefore the
    // unchanged miner and row 1 the changed one.
    ASSERT_EQ(ips(second), (QStringList{"10.0.0.9", "10.0.0.10"}));
    // Returning the text by value does not spoil the sharing check: a copied QString shares its
    // data with the source.
    const auto text = [](const SortedFleet& state, int row) {
        return state.miners.at(row)->text(MinerFieldEnum::hashrate);
    };
    EXPECT_TRUE(text(second, 0).isSharedWith(text(first, 0)));
    EXPECT_EQ(text(second, 1), QStringLiteral("500.00 TH/s"));
}

TEST_F(StateFixture, DropsAResultOlderThanThePublishedOne) {
    // Worker 0 is held up; the first ordering waits behind it, the second runs on worker 1.
    auto gate = std::make_shared<QSemaphore>(0);
    // The job holds its own reference to the semaphore, so the semaphore lives as long as the job
    // does.
    auto held = track(pool.run([gate] {
        gate->acquire();
        return 0;
    }));
    // Jobs go to the workers in turn. This one takes the turn of worker 1, so the first ordering
    // falls to worker 0 behind the held job.
    auto quick = track(pool.run([] { return 0; }));
    ASSERT_TRUE(waitFor(quick));
    tableState.setMinersList({{"10.0.0.1", fakeMiner("10.0.0.1")}}); // worker 0
    tableState.setMinersList(
        {{"10.0.0.1", fakeMiner("10.0.0.1")}, {"10.0.0.2", fakeMiner("10.0.0.2")}}); // worker 1
    ASSERT_TRUE(waitForGeneration(2));
    EXPECT_EQ(tableState.state().miners.size(), 2);
    gate->release();
    ASSERT_TRUE(waitFor(held));
    // Waiting for the drop matters: right after the release the state has two miners anyway,
    // because the old result with one miner has not arrived yet.
    ASSERT_TRUE(spinUntil([&] { return tableState.droppedResults() == 1; }, 5000));
    EXPECT_EQ(tableState.state().miners.size(), 2);
}

TEST(FleetTableState, AFailedOrderingStillShowsTheMinersInTheirMapOrder) {
    // One worker, busy past the ordering's time limit.
    WorkerPool pool(WorkerPool::Options{1, 100});
    FleetTableState tableState(&pool);
    tableState.setComparator(MinerComparators::hashrateDescComparator);
    auto gate = std::make_shared<QSemaphore>(0);
    // This job has its own limit of 10'000, so the pool's 100 does not end it and it keeps the
    // only worker while the ordering runs out of time.
    auto held = track(pool.run<std::monostate>(
        [gate] {
            // A bounded wait: if an assertion leaves the test before the release, the worker still
            // becomes free.
            gate->tryAcquire(1, 3000);
            return 0;
        },
        nullptr, 10'000));
    MinersMap map;
    map.insert("10.0.0.1", fakeMiner("10.0.0.1", 1));
    map.insert("10.0.0.2", fakeMiner("10.0.0.2", 2));
    tableState.setMinersList(map);
    ASSERT_TRUE(spinUntil([&] { return tableState.state().miners.size() == 2; }, 5000));
    // By falling hashrate .2 would come before .1. The map's order shows that no sort took place,
    // although the state names the chosen comparator.
    EXPECT_EQ(ips(tableState.state()), (QStringList{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(tableState.state().comparator, &MinerComparators::hashrateDescComparator);
    gate->release();
    waitFor(held);
}

TEST_F(StateFixture, AComparatorChosenWhileARefreshIsSortingAppliesToThatRefresh) {
    MinersMap map;
    for (int i = 1; i <= 3; ++i)
        map.insert(QStringLiteral("10.0.0.%1").arg(i), fakeMiner(QStringLiteral("10.0.0.%1").arg(i), i));
    tableState.setMinersList(map);
    tableState.setComparator(MinerComparators::hashrateDescComparator); // before the first result arrives
    // The shown list is still empty when the comparator is chosen, so the second ordering must
    // start from the three miners just submitted. Sorting what is shown would publish an empty
    // list and lose the refresh.
    ASSERT_TRUE(waitForGeneration(2));
    EXPECT_EQ(ips(tableState.state()), (QStringList{"10.0.0.3", "10.0.0.2", "10.0.0.1"}));
}

TEST_F(StateFixture, UnlockedMinersAreTheLiveOnesInDisplayOrder) {
    auto a = fakeMiner("10.0.0.1", 0, true);
    auto b = fakeMiner("10.0.0.2", 0, true);
    b->reported.unlocked = true;
    tableState.setMinersList({{a->ip(), a}, {b->ip(), b}});
    ASSERT_TRUE(waitForGeneration(1));
    EXPECT_TRUE(tableState.hasUnlockedMiners());
    ASSERT_EQ(tableState.unlockedMiners().size(), 1);
    // Compares pointers: the result must be the live miner itself, not a snapshot of it.
    EXPECT_EQ(tableState.unlockedMiners().first(), b);
}

TEST(FleetTableState, WithoutARunningPoolTheListIsPublishedAsGiven) {
    FleetTableState tableState(nullptr);
    MinersMap map;
    map.insert("10.0.0.2", fakeMiner("10.0.0.2"));
    map.insert("10.0.0.1", fakeMiner("10.0.0.1"));
    tableState.setMinersList(map);
    // No wait is needed, since without a pool the list is published before setMinersList()
    // returns.
    EXPECT_EQ(tableState.state().miners.size(), 2);
}

TEST_F(StateFixture, FilterNarrowsTheListAndItsTotalsInTheWorkerAndKeepsTheFleet) {
    MinersMap map = fakeFleet(6, [](int i) { return 100.0 + i; });
    static_cast<FakeMiner*>(map.value("10.0.0.4").get())->reported.unlocked = true;
    tableState.setComparator(MinerComparators::hashrateDescComparator);
    tableState.setMinersList(map);
    ASSERT_TRUE(waitForGeneration(2));
    EXPECT_EQ(tableState.state().totals.all.miners, 6);

    MinerFilter filter;
    filter.query = QStringLiteral("10.0.0.2-5");
    tableState.setFilter(filter);
    // The same filter again submits nothing.
    tableState.setFilter(filter);
    // Comparator, list and first filter make three. A fourth submission would also shift the
    // generations waited for below.
    EXPECT_EQ(tableState.submittedOrderings(), 3u);
    ASSERT_TRUE(waitForGeneration(3));
    const SortedFleet& state = tableState.state();
    EXPECT_EQ(ips(state), (QStringList{"10.0.0.5", "10.0.0.4", "10.0.0.3", "10.0.0.2"}));
    EXPECT_EQ(state.filter, filter);
    EXPECT_EQ(state.fleet.size(), 6);
    // The generator counts from 0 and the addresses from .1, so .2 to .5 report 101, 102, 103 and
    // 104, which is 410 together.
    EXPECT_EQ(state.totals.all.miners, 4);
    EXPECT_EQ(state.totals.all.hashrateText(), QStringLiteral("410.00 TH/s"));
    // Widths are measured over the fleet, so they hold still while the operator types.
    EXPECT_EQ(state.widestTexts.value(static_cast<int>(MinerFieldEnum::ip)).size(), 3);

    // Configure miners opens with the unlocked miners that are shown.
    ASSERT_EQ(tableState.unlockedMiners().size(), 1);
    filter.quick = QuickFilterEnum::locked;
    tableState.setFilter(filter);
    ASSERT_TRUE(waitForGeneration(4));
    EXPECT_EQ(ips(tableState.state()), (QStringList{"10.0.0.5", "10.0.0.3", "10.0.0.2"}));
    EXPECT_TRUE(tableState.unlockedMiners().isEmpty());
    // The answer follows the shown list: .4 is still unlocked in the fleet, but the filter for
    // locked miners hides it.
    EXPECT_FALSE(tableState.hasUnlockedMiners());

    // A refresh is filtered the same way.
    tableState.setMinersList(fakeFleet(3, [](int i) { return 1.0 + i; }));
    ASSERT_TRUE(waitForGeneration(5));
    EXPECT_EQ(ips(tableState.state()), (QStringList{"10.0.0.3", "10.0.0.2"}));
}

TEST(FleetTableStateWithoutPool, FiltersAndSortsOnTheCallingThread) {
    FleetTableState state;
    MinerFilter filter;
    // A /30 covers .0 to .3, so three of the miners .1 to .5 remain. Filter and order are set
    // while the list is empty and must be kept until it comes.
    filter.query = QStringLiteral("10.0.0.0/30");
    state.setFilter(filter);
    state.setComparator(MinerComparators::ipDescComparator);
    state.setMinersList(fakeFleet(5, [](int) { return 1.0; }));
    EXPECT_EQ(ips(state.state()), (QStringList{"10.0.0.3", "10.0.0.2", "10.0.0.1"}));
    EXPECT_EQ(state.state().totals.all.miners, 3);
}

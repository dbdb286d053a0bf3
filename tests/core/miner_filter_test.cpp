// Which miners a search and a quick filter keep.

#include "core/miners/miner_filter.h"

#include <gtest/gtest.h>

namespace {
// The rate is given in TH/s, and silentFor goes into notRespondingCount, where 0 stands for a
// miner that answers. Defaults make a miner answering and locked, so a call spells out only what
// sets it apart.
MinerReadings filterMiner(const char* ip, const char* model, double ths, int silentFor = 0,
                          bool unlocked = false) {
    MinerReadings r = MinerReadings::at(QString::fromLatin1(ip));
    r.model = QString::fromLatin1(model);
    r.hashrate = ths;
    r.hashrateMeasure = HrMeasureEnum::tHs;
    r.notRespondingCount = silentFor;
    r.unlocked = unlocked;
    return r;
}

QList<MinerReadings> fleet() {
    QList<MinerReadings> list = {
        filterMiner("10.0.3.7", "S19j Pro", 100),    filterMiner("10.0.3.200", "S19j Pro", 104, 0, true),
        filterMiner("10.0.4.1", "S19j Pro", 80),     filterMiner("10.0.4.17", "L7", 9.1, 2),
        filterMiner("10.1.0.9", "L7", 9.5, 0, true), filterMiner("192.168.1.30", "S21", 200),
    };
    list[0].firmware = QStringLiteral("2024.01");
    list[0].poolUrl = QStringLiteral("stratum+tcp://btc-eu.example.org:3333");
    list[0].worker = QStringLiteral("farm7.rackA");
    list[1].platform = QStringLiteral("xil");
    list[2].poolUrl = QStringLiteral("stratum+tcp://btc-us.example.org:3333");
    list[2].worker = QStringLiteral("farm7.rackB");
    list[4].firmware = QStringLiteral("cgminer 4.9");
    return list;
}

// The accessor tells the filter how to reach the readings inside a list element; here the element
// is the reading itself. Its return type is spelled out because a plain lambda would return a copy
// instead of a reference.
QStringList kept(const MinerFilter& filter) {
    const auto list = fleet();
    QStringList ips;
    for (const MinerReadings& r :
         filteredMiners(list, filter, [](const MinerReadings& m) -> const MinerReadings& { return m; }))
        ips << r.ip;
    return ips;
}
} // namespace

TEST(MinerFilter, SearchWordsKeepTheMinersTheyName) {
    struct Case {
        const char* query;
        QStringList ips;
    };
    const QStringList all = {"10.0.3.7", "10.0.3.200", "10.0.4.1", "10.0.4.17", "10.1.0.9", "192.168.1.30"};
    const Case cases[] = {
        {"", all},
        {"   ", all},
        // Part of an address.
        {"10.0.4", {"10.0.4.1", "10.0.4.17"}},
        {".17", {"10.0.4.17"}},
        // A range keeps the addresses it covers, whatever their text.
        {"10.0.3.0-255", {"10.0.3.7", "10.0.3.200"}},
        {"10.0.3.100~10.0.4.1", {"10.0.3.200", "10.0.4.1"}},
        {"10.0.0.0/16", {"10.0.3.7", "10.0.3.200", "10.0.4.1", "10.0.4.17"}},
        {"10.0.0.0/8", {"10.0.3.7", "10.0.3.200", "10.0.4.1", "10.0.4.17", "10.1.0.9"}},
        {"192.168.1.30/32", {"192.168.1.30"}},
        // Model, firmware, platform, pool and worker, letter case aside.
        {"s19J", {"10.0.3.7", "10.0.3.200", "10.0.4.1"}},
        {"cgminer", {"10.1.0.9"}},
        {"XIL", {"10.0.3.200"}},
        // A pool host with a dash is no range: searched as text.
        {"btc-eu", {"10.0.3.7"}},
        {"farm7", {"10.0.3.7", "10.0.4.1"}},
        // Every word must match.
        {"farm7 10.0.4.0-255", {"10.0.4.1"}},
        {"L7 10.0.0.0/16", {"10.0.4.17"}},
        // A range still being typed searches its start.
        {"10.0.4.1-", {"10.0.4.1", "10.0.4.17"}},
        {"10.0.4.1/", {"10.0.4.1", "10.0.4.17"}},
        {"nothing-like-this", {}},
    };
    for (const Case& c : cases) {
        MinerFilter filter;
        // The quick filter stays at its default, so the result depends on the words alone. The
        // first two cases show that an empty or blank query then keeps the whole fleet.
        filter.query = QString::fromLatin1(c.query);
        EXPECT_EQ(kept(filter), c.ips) << c.query;
    }
}

TEST(MinerFilter, QuickFiltersByState) {
    struct Case {
        QuickFilterEnum quick;
        int percent;
        QStringList ips;
    };
    // The percentage is a strict limit. With a median of 100 TH/s, 19 % puts the line at 81 and
    // keeps the miner at 80, while 20 % puts it at 80 and keeps nobody.
    const Case cases[] = {
        {QuickFilterEnum::silent, 10, {"10.0.4.17"}},
        {QuickFilterEnum::locked, 10, {"10.0.3.7", "10.0.4.1", "10.0.4.17", "192.168.1.30"}},
        {QuickFilterEnum::unlocked, 10, {"10.0.3.200", "10.1.0.9"}},
        // S19j Pro median 100 TH/s: 80 is 20 % under it. The silent L7 takes no part; the other
        // L7 is its model's only answering miner, so never under its own median.
        {QuickFilterEnum::belowMedian, 10, {"10.0.4.1"}},
        {QuickFilterEnum::belowMedian, 20, {}},
        {QuickFilterEnum::belowMedian, 19, {"10.0.4.1"}},
    };
    for (const Case& c : cases) {
        MinerFilter filter;
        filter.quick = c.quick;
        filter.belowMedianPercent = c.percent;
        // The query is empty here, so a quick filter alone must be enough to make the filter count
        // as set.
        EXPECT_FALSE(filter.isEmpty());
        EXPECT_EQ(kept(filter), c.ips) << QuickFilter::key(c.quick).toStdString() << " " << c.percent;
    }
    // A quick filter and a search together.
    MinerFilter both;
    both.quick = QuickFilterEnum::locked;
    both.query = QStringLiteral("10.0.4.0/24");
    EXPECT_EQ(kept(both), QStringList({"10.0.4.1", "10.0.4.17"}));
}

TEST(MinerFilter, MedianIsTakenOverTheWholeFleetPerModel) {
    const auto list = fleet();
    MinerFilter filter;
    filter.quick = QuickFilterEnum::belowMedian;
    // The predicate gets the whole list as well as the filter, because one miner's readings can't
    // tell the median of its model.
    const MinerFilterPredicate predicate(filter, list,
                                         [](const MinerReadings& m) -> const MinerReadings& { return m; });
    // The middle one of 80, 100 and 104 TH/s is 100. The result is in a unit a thousand times
    // smaller than the one the fleet was written in, hence 100000.
    EXPECT_EQ(predicate.medianOf(QStringLiteral("S19j Pro")), 100000.0);
    // Only the L7 at 9.5 TH/s counts, as the one at 9.1 has stopped answering.
    EXPECT_EQ(predicate.medianOf(QStringLiteral("L7")), 9500.0);
    // A model nobody has gives no median at all, which callers must keep apart from a median of
    // zero.
    EXPECT_EQ(predicate.medianOf(QStringLiteral("S9")), std::nullopt);
}

TEST(MinerFilter, QuickFilterKeysReadBack) {
    // Walking all() means that a filter added there is checked for a matching key without a change
    // here.
    for (const auto filter : QuickFilter::all())
        EXPECT_EQ(QuickFilter::fromKey(QuickFilter::key(filter)), filter);
    // An unknown key gives no filter instead of falling back to some default.
    EXPECT_EQ(QuickFilter::fromKey(QStringLiteral("warm")), std::nullopt);
}

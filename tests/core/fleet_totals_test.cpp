// What a list of miners adds up to: counts, hash rate across units, power, efficiency, per model.

#include "core/miners/fleet_totals.h"
#include "core/miners/miner_comparators.h"
#include "core/miners/miner_export.h"
#include "core/miners/miner_filter.h"

#include <gtest/gtest.h>

namespace {
MinerReadings totalsMiner(const char* ip, const char* model, std::optional<double> hashrate,
                          std::optional<HrMeasureEnum> unit, std::optional<int> power, int silentFor = 0,
                          bool unlocked = false) {
    MinerReadings r = MinerReadings::at(QString::fromLatin1(ip));
    if (model)
        r.model = QString::fromLatin1(model);
    r.hashrate = hashrate;
    r.hashrateMeasure = unit;
    r.power = power;
    r.notRespondingCount = silentFor;
    r.unlocked = unlocked;
    return r;
}

FleetTotals totalsOf(const QList<MinerReadings>& miners) {
    return FleetTotals::of(miners, [](const MinerReadings& r) -> const MinerReadings& { return r; });
}
} // namespace

TEST(FleetTotals, HashRatesOfMixedUnitsAddUpInOneUnit) {
    const auto totals = totalsOf({
        totalsMiner("10.0.0.1", "S19", 110, HrMeasureEnum::tHs, 3250),
        totalsMiner("10.0.0.2", "S19", 95500, HrMeasureEnum::gHs, 3100),
        totalsMiner("10.0.0.3", "L7", 9.5, HrMeasureEnum::gHs, 3400, 0, true),
        // No unit: the column shows TH/s, so the total counts it as TH/s.
        totalsMiner("10.0.0.4", "S9", 13.5, std::nullopt, std::nullopt),
    });
    const MinerTotals& t = totals.all;
    EXPECT_EQ(t.miners, 4);
    EXPECT_EQ(t.answering, 4);
    EXPECT_EQ(t.locked, 3);
    EXPECT_EQ(t.unlocked, 1);
    EXPECT_DOUBLE_EQ(t.hashrateGhs, 110000 + 95500 + 9.5 + 13500);
    EXPECT_EQ(t.hashrateText(), QStringLiteral("219.01 TH/s"));
    // Power of the three that report it; the S9 has none, so its hash rate stays out of the efficiency.
    EXPECT_EQ(t.powerW, 9750);
    EXPECT_EQ(t.withPower, 3);
    EXPECT_EQ(t.powerText(), QStringLiteral("9.75 kW"));
    ASSERT_TRUE(t.efficiencyJPerTh().has_value());
    EXPECT_NEAR(*t.efficiencyJPerTh(), 9750.0 / (205.5095), 1e-6);
    EXPECT_EQ(t.efficiencyText(), QStringLiteral("47.4 J/TH"));

    // A fleet past a thousand TH/s is shown in PH/s.
    QList<MinerReadings> big;
    for (int i = 0; i < 12; ++i)
        big.append(totalsMiner("10.0.1.1", "S21", 200, HrMeasureEnum::tHs, 3500));
    EXPECT_EQ(totalsOf(big).all.hashrateText(), QStringLiteral("2.40 PH/s"));
    EXPECT_EQ(totalsOf(big).all.powerText(), QStringLiteral("42.00 kW"));
}

TEST(FleetTotals, SilentMinersAreCountedButTheirLastFiguresAreNot) {
    const auto totals = totalsOf({
        totalsMiner("10.0.0.1", "S19", 100, HrMeasureEnum::tHs, 3000),
        totalsMiner("10.0.0.2", "S19", 100, HrMeasureEnum::tHs, 3000, 1),
        totalsMiner("10.0.0.3", "S19", std::nullopt, std::nullopt, std::nullopt, 5),
    });
    EXPECT_EQ(totals.all.miners, 3);
    EXPECT_EQ(totals.all.answering, 1);
    EXPECT_EQ(totals.all.silent, 2);
    EXPECT_EQ(totals.all.hashrateText(), QStringLiteral("100.00 TH/s"));
    EXPECT_EQ(totals.all.powerW, 3000);
    EXPECT_EQ(totals.all.efficiencyText(), QStringLiteral("30.0 J/TH"));
}

TEST(FleetTotals, NothingKnownIsAbsentNotZero) {
    const auto none = totalsOf({});
    EXPECT_EQ(none.all.miners, 0);
    EXPECT_EQ(none.all.hashrateText(), std::nullopt);
    EXPECT_EQ(none.all.powerText(), std::nullopt);
    EXPECT_EQ(none.all.efficiencyText(), std::nullopt);
    EXPECT_TRUE(none.byModel.isEmpty());

    // Hash rate without power, and power without hash rate, give no efficiency.
    const auto apart = totalsOf({totalsMiner("10.0.0.1", "A", 50, HrMeasureEnum::tHs, std::nullopt),
                                 totalsMiner("10.0.0.2", "B", std::nullopt, std::nullopt, 1200)});
    EXPECT_EQ(apart.all.hashrateText(), QStringLiteral("50.00 TH/s"));
    EXPECT_EQ(apart.all.powerText(), QStringLiteral("1.20 kW"));
    EXPECT_EQ(apart.all.efficiencyText(), std::nullopt);
    // Below a kilowatt the watts are whole.
    EXPECT_EQ(totalsOf({totalsMiner("10.0.0.3", "C", std::nullopt, std::nullopt, 870)}).all.powerText(),
              QStringLiteral("870 W"));
}

TEST(FleetTotals, PerModelEntriesMostMinersFirst) {
    const auto totals = totalsOf({
        totalsMiner("10.0.0.1", "L7", 9.5, HrMeasureEnum::gHs, 3400),
        totalsMiner("10.0.0.2", "S19", 110, HrMeasureEnum::tHs, 3250),
        totalsMiner("10.0.0.3", nullptr, std::nullopt, std::nullopt, std::nullopt, 2),
        totalsMiner("10.0.0.4", "S19", 90, HrMeasureEnum::tHs, 3050),
        totalsMiner("10.0.0.5", "A1", 1, HrMeasureEnum::tHs, 100),
    });
    ASSERT_EQ(totals.byModel.size(), 4);
    EXPECT_EQ(totals.byModel[0].model, QStringLiteral("S19"));
    EXPECT_EQ(totals.byModel[0].totals.miners, 2);
    EXPECT_EQ(totals.byModel[0].totals.hashrateText(), QStringLiteral("200.00 TH/s"));
    EXPECT_EQ(totals.byModel[0].totals.efficiencyText(), QStringLiteral("31.5 J/TH"));
    // Ties by name; a miner that did not name its model is grouped under an empty name.
    EXPECT_EQ(totals.byModel[1].model, QString());
    EXPECT_EQ(totals.byModel[1].totals.silent, 1);
    EXPECT_EQ(totals.byModel[2].model, QStringLiteral("A1"));
    EXPECT_EQ(totals.byModel[3].model, QStringLiteral("L7"));
    EXPECT_EQ(totals.byModel[3].totals.hashrateText(), QStringLiteral("9.50 GH/s"));
}

// A reading without a unit is one figure everywhere it is used: the hash-rate column shows it in
// TH/s, so the totals, the hash-rate sort, the CSV export and the median filter all take it as
// TH/s. Each case pits an unlabelled reading against one with a unit.
TEST(FleetTotals, AReadingWithoutAUnitCountsAsTheColumnShowsIt) {
    struct Case {
        double unlabelled; // no unit
        double other;      // in `unit`
        HrMeasureEnum unit;
        double unlabelledGhs; // what the unlabelled reading is worth
    };
    const QList<Case> cases = {
        {95.0, 90'000, HrMeasureEnum::gHs, 95'000}, // 95 TH/s beats 90,000 GH/s
        {1.0, 999, HrMeasureEnum::gHs, 1'000},      // 1 TH/s beats 999 GH/s
        {500.0, 0.4, HrMeasureEnum::pHs, 500'000},  // 500 TH/s beats 0.4 PH/s
        {80.0, 110, HrMeasureEnum::tHs, 80'000},    // and loses to 110 TH/s
    };
    for (const auto& c : cases) {
        const MinerReadings bare = totalsMiner("10.0.0.1", "S19", c.unlabelled, std::nullopt, 3000);
        const MinerReadings labelled = totalsMiner("10.0.0.2", "S19", c.other, c.unit, 3000);
        const double otherGhs = c.other * HrMeasure::getMultiplier(c.unit);
        const auto where = ::testing::Message() << c.unlabelled << " vs " << c.other << ' '
                                                << HrMeasure::text(c.unit).toStdString();

        EXPECT_DOUBLE_EQ(totalsOf({bare, labelled}).all.hashrateGhs, c.unlabelledGhs + otherGhs) << where;
        const int order = MinerComparators::hashrateAscComparator(bare, labelled);
        EXPECT_EQ(order > 0, c.unlabelledGhs > otherGhs) << where;
        EXPECT_EQ(order < 0, c.unlabelledGhs < otherGhs) << where;
        const QList<CsvCell> cells = MinerExport::cells(MinerFieldEnum::hashrate, bare);
        ASSERT_EQ(cells.size(), 1);
        EXPECT_EQ(cells.first(), CsvCell::numberCell(c.unlabelledGhs / 1000.0, 6)) << where;
        // Two labelled miners set the median; the bare one is below it exactly when it is slower.
        MinerFilter filter;
        filter.quick = QuickFilterEnum::belowMedian;
        filter.belowMedianPercent = 1;
        const QList<MinerReadings> fleet = {bare, labelled, labelled};
        const MinerFilterPredicate below(filter, fleet, [](const MinerReadings& r) { return r; });
        EXPECT_EQ(below.matches(bare), c.unlabelledGhs < otherGhs * 0.99) << where;
    }
}

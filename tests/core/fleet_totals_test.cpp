// What a list of miners adds up to: counts, hash rate across units, power, efficiency, per model.

#include "core/miners/fleet_totals.h"

#include <gtest/gtest.h>

namespace {
MinerReadings miner(const char* ip, const char* model, std::optional<double> hashrate,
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
        miner("10.0.0.1", "S19", 110, HrMeasureEnum::tHs, 3250),
        miner("10.0.0.2", "S19", 95500, HrMeasureEnum::gHs, 3100),
        miner("10.0.0.3", "L7", 9.5, HrMeasureEnum::gHs, 3400, 0, true),
        // No unit: the column shows TH/s, so the total counts it as TH/s.
        miner("10.0.0.4", "S9", 13.5, std::nullopt, std::nullopt),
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
        big.append(miner("10.0.1.1", "S21", 200, HrMeasureEnum::tHs, 3500));
    EXPECT_EQ(totalsOf(big).all.hashrateText(), QStringLiteral("2.40 PH/s"));
    EXPECT_EQ(totalsOf(big).all.powerText(), QStringLiteral("42.00 kW"));
}

TEST(FleetTotals, SilentMinersAreCountedButTheirLastFiguresAreNot) {
    const auto totals = totalsOf({
        miner("10.0.0.1", "S19", 100, HrMeasureEnum::tHs, 3000),
        miner("10.0.0.2", "S19", 100, HrMeasureEnum::tHs, 3000, 1),
        miner("10.0.0.3", "S19", std::nullopt, std::nullopt, std::nullopt, 5),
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
    const auto apart = totalsOf({miner("10.0.0.1", "A", 50, HrMeasureEnum::tHs, std::nullopt),
                                 miner("10.0.0.2", "B", std::nullopt, std::nullopt, 1200)});
    EXPECT_EQ(apart.all.hashrateText(), QStringLiteral("50.00 TH/s"));
    EXPECT_EQ(apart.all.powerText(), QStringLiteral("1.20 kW"));
    EXPECT_EQ(apart.all.efficiencyText(), std::nullopt);
    // Below a kilowatt the watts are whole.
    EXPECT_EQ(totalsOf({miner("10.0.0.3", "C", std::nullopt, std::nullopt, 870)}).all.powerText(),
              QStringLiteral("870 W"));
}

TEST(FleetTotals, PerModelEntriesMostMinersFirst) {
    const auto totals = totalsOf({
        miner("10.0.0.1", "L7", 9.5, HrMeasureEnum::gHs, 3400),
        miner("10.0.0.2", "S19", 110, HrMeasureEnum::tHs, 3250),
        miner("10.0.0.3", nullptr, std::nullopt, std::nullopt, std::nullopt, 2),
        miner("10.0.0.4", "S19", 90, HrMeasureEnum::tHs, 3050),
        miner("10.0.0.5", "A1", 1, HrMeasureEnum::tHs, 100),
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

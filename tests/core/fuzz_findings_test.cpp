// Inputs the fuzz targets (fuzz/) found to break a parser, kept as table cases so that the fixed
// behaviour stays fixed. Each case is the smallest form of the input that showed the fault.

#include "core/miners/cgminer.h"
#include "core/protocol/cgminer/cgminer_repository.h"
#include "core/protocol/cgminer/cgminer_stats_dto.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace {

constexpr int intMax = std::numeric_limits<int>::max();
constexpr int intMin = std::numeric_limits<int>::min();

// A stats reply whose readings element carries the given chain consumptions (absent ones left out).
QByteArray replyWithConsumptions(const std::array<std::optional<int>, 3>& chains) {
    QJsonObject details{{"Elapsed", 60},  {"GHS 5s", "1.0"}, {"GHS av", 1.0}, {"fan_num", 0},
                        {"chain_hw1", 0}, {"chain_hw2", 0},  {"chain_hw3", 0}};
    for (int i = 0; i < 3; ++i) {
        if (chains[i])
            details.insert(QStringLiteral("chain_consumption%1").arg(i + 1), *chains[i]);
    }
    const QJsonObject info{
        {"Type", "Antminer S9"}, {"Miner", "1"}, {"CompileTime", "x"}, {"CGMiner", "4.9.0"}};
    const QJsonObject status{
        {"STATUS", "S"}, {"When", 1}, {"Code", 70}, {"Msg", "CGMiner stats"}, {"Description", "d"}};
    return QJsonDocument(QJsonObject{{"STATUS", QJsonArray{status}}, {"STATS", QJsonArray{info, details}}})
        .toJson(QJsonDocument::Compact);
}

// Chain consumptions near the int limit used to overflow the summed power (undefined behaviour);
// the total is now summed wide and stops at the limit.
TEST(FuzzFindings, ChainConsumptionsSumWithoutOverflow) {
    struct Case {
        const char* name;
        std::array<std::optional<int>, 3> chains;
        int power;
    };
    const Case cases[] = {
        {"two maximal readings", {intMax, intMax, std::nullopt}, intMax},
        {"negative readings past the limit", {intMin, -1, std::nullopt}, intMin},
        {"an overflow midway that the last reading takes back", {intMax, 1, -2}, intMax - 1},
        {"ordinary readings", {std::nullopt, 1200, 1150}, 2350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CgminerStatsDto stats = CgminerRepository::decodeStats(replyWithConsumptions(c.chains));
        ASSERT_TRUE(stats.details() != nullptr);
        EXPECT_EQ(stats.details()->totalConsumption, c.power);
        Cgminer miner(QStringLiteral("127.0.0.1"));
        miner.applyStats(stats);
        EXPECT_EQ(miner.readings().power, c.power);
    }
}

} // namespace

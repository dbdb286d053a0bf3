/*
 * Adds up miner readings one at a time, for the whole list and again per model, and turns the sums
 * into short texts. A reading goes into `all` and into its model's entry, found through an index
 * of positions in `byModel`. Sorting in finish() makes those positions stale, so the index is
 * dropped there and no add() may follow.
 */
#include "core/miners/fleet_totals.h"

#include <algorithm>
#include <cmath>

void MinerTotals::add(const MinerReadings& miner) {
    ++miners;
    (miner.unlocked ? unlocked : locked) += 1;
    // A silent miner is already counted in the total and by lock state; it leaves here, so the
    // sums below cover answering miners only.
    if (miner.notRespondingCount > 0) {
        ++silent;
        return;
    }
    ++answering;
    const auto ghs = hashrateGhsOf(miner);
    if (ghs) {
        hashrateGhs += *ghs;
        ++withHashrate;
    }
    if (miner.power) {
        powerW += *miner.power;
        ++withPower;
    }
    // Separate sums keep a miner that reports only one of the two out of the ratio: 3000 W and
    // 100000 GH/s give 3000 / 100 = 30 J/TH.
    if (ghs && miner.power && *ghs > 0) {
        efficiencyPowerW += *miner.power;
        efficiencyHashrateGhs += *ghs;
    }
}

std::optional<double> MinerTotals::efficiencyJPerTh() const {
    if (efficiencyHashrateGhs <= 0)
        return std::nullopt;
    // W / (TH/s) = J/TH
    return double(efficiencyPowerW) / (efficiencyHashrateGhs / 1000.0);
}

std::optional<QString> MinerTotals::hashrateText() const {
    if (withHashrate == 0)
        return std::nullopt;
    double shown = 0;
    HrMeasureEnum unit = HrMeasureEnum::gHs;
    HrMeasure::normalize(
        HrMeasureEnum::gHs, [&](HrMeasureEnum u) { unit = u; }, [&](double v) { shown = v; }, hashrateGhs);
    return QString::number(shown, 'f', 2) + u' ' + HrMeasure::text(unit);
}

std::optional<QString> MinerTotals::powerText() const {
    if (withPower == 0)
        return std::nullopt;
    // The unit is chosen before rounding: 999 stays "999 W", 1000 becomes "1.00 kW".
    if (std::llabs(powerW) >= 1'000'000)
        return QString::number(double(powerW) / 1e6, 'f', 2) + QStringLiteral(" MW");
    if (std::llabs(powerW) >= 1000)
        return QString::number(double(powerW) / 1e3, 'f', 2) + QStringLiteral(" kW");
    return QString::number(powerW) + QStringLiteral(" W");
}

std::optional<QString> MinerTotals::efficiencyText() const {
    const auto efficiency = efficiencyJPerTh();
    if (!efficiency)
        return std::nullopt;
    return QString::number(*efficiency, 'f', 1) + QStringLiteral(" J/TH");
}

void FleetTotals::add(const MinerReadings& miner) {
    all.add(miner);
    const QString model = miner.model.value_or(QString());
    auto found = modelIndex_.constFind(model);
    if (found == modelIndex_.constEnd()) {
        // The size before the append is the position the new entry is about to take.
        found = modelIndex_.insert(model, byModel.size());
        byModel.append(ModelTotals{model, {}});
    }
    byModel[*found].totals.add(miner);
}

void FleetTotals::finish() {
    std::sort(byModel.begin(), byModel.end(), [](const ModelTotals& a, const ModelTotals& b) {
        if (a.totals.miners != b.totals.miners)
            return a.totals.miners > b.totals.miners;
        return a.model < b.model;
    });
    modelIndex_.clear();
}

#pragma once

// The fleet at a glance: how many miners a list holds, how many answer, and what they add up to.
// Plain values, computed from readings anywhere (the fleet table's ordering job computes them in
// a worker for the rows it shows).

#include "core/miners/miner_readings.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

// Sums over a group of miners. Hash rate and power count answering miners only: a silent miner's
// last figures are not what it does now.
struct MinerTotals {
    int miners = 0;
    // Answered the last refresh.
    int answering = 0;
    // Missed one or more refreshes in a row.
    int silent = 0;
    int locked = 0;
    int unlocked = 0;
    // Total hash rate of the answering miners that report one, in GH/s.
    double hashrateGhs = 0;
    int withHashrate = 0;
    // Total power of the answering miners that report it, in watts.
    qint64 powerW = 0;
    int withPower = 0;
    // Power and hash rate of the answering miners that report both: the efficiency's base.
    qint64 efficiencyPowerW = 0;
    double efficiencyHashrateGhs = 0;

    void add(const MinerReadings& miner);
    // Joules per terahash over the miners that report both power and hash rate; absent without any.
    std::optional<double> efficiencyJPerTh() const;
    // "12.34 PH/s": the total in the unit that keeps it at most 1000, like the hash-rate column;
    // absent when no miner reports a hash rate.
    std::optional<QString> hashrateText() const;
    // "3.25 kW", "870 W"; absent when no miner reports its power.
    std::optional<QString> powerText() const;
    // "29.8 J/TH"; absent when unknown.
    std::optional<QString> efficiencyText() const;
};

struct ModelTotals {
    // The model's name; empty for miners that did not say.
    QString model;
    MinerTotals totals;
};

struct FleetTotals {
    MinerTotals all;
    // One entry per model, most miners first, then by name.
    QList<ModelTotals> byModel;

    template <typename Range, typename Readings>
    static FleetTotals of(const Range& miners, Readings readingsOf) {
        FleetTotals totals;
        for (const auto& miner : miners)
            totals.add(readingsOf(miner));
        totals.finish();
        return totals;
    }

    void add(const MinerReadings& miner);
    // Orders the per-model entries; call once after the last add().
    void finish();

private:
    QHash<QString, qsizetype> modelIndex_;
};

#pragma once

// What the fleet table shows of the fleet: a search text and a quick filter by state. The search
// is words that must all match: a range text (10.0.3.0-255, 10.0.0.0/24) keeps the addresses it
// covers; any other word keeps the miners whose address, model, firmware, platform, pool URL,
// worker, hostname or MAC holds it (letter case aside).

#include "core/miners/miner_readings.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

enum class QuickFilterEnum { all, silent, locked, unlocked, belowMedian };

namespace QuickFilter {
// "All", "Silent", "Locked", "Unlocked", "Hash rate below model median".
QString text(QuickFilterEnum filter);
// The name kept in the saved layout ("all", "silent", …), and back.
QString key(QuickFilterEnum filter);
std::optional<QuickFilterEnum> fromKey(const QString& key);
const QList<QuickFilterEnum>& all();
} // namespace QuickFilter

struct MinerFilter {
    QString query;
    QuickFilterEnum quick = QuickFilterEnum::all;
    // For belowMedian: how far under its model's median a miner's hash rate must be, in percent.
    int belowMedianPercent = 10;

    // Keeps every miner: filtering is skipped.
    bool isEmpty() const;
    bool operator==(const MinerFilter&) const = default;
};

// A filter made ready for many miners: the words parsed once, and for belowMedian the median
// hash rate of each model over the whole fleet.
class MinerFilterPredicate {
public:
    // `fleet` is every miner the filter chooses from (the medians are taken over it).
    template <typename Range, typename Readings>
    MinerFilterPredicate(const MinerFilter& filter, const Range& fleet, Readings readingsOf)
        : MinerFilterPredicate(filter) {
        if (filter.quick == QuickFilterEnum::belowMedian) {
            QHash<QString, std::vector<double>> rates;
            for (const auto& miner : fleet)
                noteRate(readingsOf(miner), rates);
            takeMedians(rates);
        }
    }
    explicit MinerFilterPredicate(const MinerFilter& filter);

    bool matches(const MinerReadings& miner) const;
    // The median hash rate (GH/s) of a model over the fleet, for belowMedian.
    std::optional<double> medianOf(const QString& model) const;

private:
    struct Term {
        QString text;
        // For a range word: the first and last address codes it covers.
        std::optional<std::pair<quint32, quint32>> range;
    };
    static void noteRate(const MinerReadings& miner, QHash<QString, std::vector<double>>& rates);
    void takeMedians(QHash<QString, std::vector<double>>& rates);
    bool matchesState(const MinerReadings& miner) const;
    static bool matchesTerm(const Term& term, const MinerReadings& miner);

    MinerFilter filter_;
    std::vector<Term> terms_;
    QHash<QString, double> medians_;
};

// The miners of `fleet` that the filter keeps, in their order; `fleet` itself when it is empty.
template <typename List, typename Readings>
List filteredMiners(const List& fleet, const MinerFilter& filter, Readings readingsOf) {
    if (filter.isEmpty())
        return fleet;
    const MinerFilterPredicate predicate(filter, fleet, readingsOf);
    List kept;
    for (const auto& miner : fleet) {
        if (predicate.matches(readingsOf(miner)))
            kept.append(miner);
    }
    return kept;
}

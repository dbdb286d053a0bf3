/*
 * Decides which miners stay in view. The constructor here splits the query into terms once; for
 * the below-median filter the header's template constructor then passes the fleet through
 * noteRate() and ends with takeMedians(). From then on matches() only reads this prepared state:
 * the quick filter is checked first, then the terms, all of which must hold.
 */
#include "core/miners/miner_filter.h"

#include "core/miners/fleet_totals.h"
#include "core/net/miner_ip.h"
#include "core/util/app_exception.h"

#include <QRegularExpression>
#include <algorithm>

namespace QuickFilter {
QString text(QuickFilterEnum filter) {
    switch (filter) {
    case QuickFilterEnum::all:
        return QStringLiteral("All");
    case QuickFilterEnum::silent:
        return QStringLiteral("Silent");
    case QuickFilterEnum::locked:
        return QStringLiteral("Locked");
    case QuickFilterEnum::unlocked:
        return QStringLiteral("Unlocked");
    case QuickFilterEnum::belowMedian:
        return QStringLiteral("Hash rate below model median");
    }
    return {};
}

// fromKey() compares these names exactly, letter case included, so a renamed key no longer
// recognises a layout saved under the old one.
QString key(QuickFilterEnum filter) {
    switch (filter) {
    case QuickFilterEnum::all:
        return QStringLiteral("all");
    case QuickFilterEnum::silent:
        return QStringLiteral("silent");
    case QuickFilterEnum::locked:
        return QStringLiteral("locked");
    case QuickFilterEnum::unlocked:
        return QStringLiteral("unlocked");
    case QuickFilterEnum::belowMedian:
        return QStringLiteral("belowMedian");
    }
    return {};
}

std::optional<QuickFilterEnum> fromKey(const QString& text) {
    for (const auto filter : all()) {
        if (key(filter) == text)
            return filter;
    }
    return std::nullopt;
}

// fromKey() searches this list, so a filter left out of it cannot be read back from its key.
const QList<QuickFilterEnum>& all() {
    static const QList<QuickFilterEnum> filters = {QuickFilterEnum::all, QuickFilterEnum::silent,
                                                   QuickFilterEnum::locked, QuickFilterEnum::unlocked,
                                                   QuickFilterEnum::belowMedian};
    return filters;
}
} // namespace QuickFilter

bool MinerFilter::isEmpty() const {
    if (quick != QuickFilterEnum::all)
        return false;
    // A query of blanks alone counts as empty, in line with the predicate, which makes no terms
    // from it.
    for (const QChar c : query) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

MinerFilterPredicate::MinerFilterPredicate(const MinerFilter& filter) : filter_(filter) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // The dash stands last in the brackets, so it is a literal character and not a span.
    static const QRegularExpression rangeMarks(QStringLiteral("[~/-]"));
    for (const QString& word : filter.query.split(blanks, Qt::SkipEmptyParts)) {
        Term term{word, std::nullopt};
        // A word that reads as a range keeps the addresses it covers; one that does not (a pool
        // host with a dash) is searched as text. A range still being typed, up to its separator,
        // searches its start, so the rows do not vanish between two keystrokes.
        if (word.size() > 1 && rangeMarks.match(word.right(1)).hasMatch() &&
            !word.left(word.size() - 1).contains(rangeMarks))
            term.text = word.left(word.size() - 1);
        else if (word.contains(rangeMarks)) {
            // A word the parser rejects with an AppException, or one that covers no address,
            // leaves the range unset and is searched as its whole text.
            try {
                const IpSequence sequence = parseRangeIpAddress(word).sequence();
                if (!sequence.isEmpty())
                    term.range = std::make_pair(sequence.firstCode(), sequence.lastCode());
            } catch (const AppException&) {
            }
        }
        terms_.push_back(std::move(term));
    }
}

// Miners without a model are grouped under the empty name; matchesState() looks them up the same
// way.
void MinerFilterPredicate::noteRate(const MinerReadings& miner, QHash<QString, std::vector<double>>& rates) {
    if (miner.notRespondingCount > 0)
        return;
    if (const auto ghs = hashrateGhsOf(miner))
        rates[miner.model.value_or(QString())].push_back(*ghs);
}

// Sorts each model's rates in place and takes the middle one, or the mean of the middle two: 90,
// 100, 120 give 100, and 90, 100, 120, 130 give 110. Skipping an empty list keeps the index n / 2
// - 1 from wrapping below zero.
void MinerFilterPredicate::takeMedians(QHash<QString, std::vector<double>>& rates) {
    for (auto it = rates.begin(); it != rates.end(); ++it) {
        std::vector<double>& values = it.value();
        if (values.empty())
            continue;
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        medians_.insert(it.key(), n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
    }
}

// Absent for a model with no noted rate, and for every model when the filter is not belowMedian,
// as no medians are taken then.
std::optional<double> MinerFilterPredicate::medianOf(const QString& model) const {
    const auto found = medians_.constFind(model);
    return found == medians_.constEnd() ? std::nullopt : std::optional<double>(*found);
}

bool MinerFilterPredicate::matchesState(const MinerReadings& miner) const {
    switch (filter_.quick) {
    case QuickFilterEnum::all:
        return true;
    case QuickFilterEnum::silent:
        return miner.notRespondingCount > 0;
    case QuickFilterEnum::locked:
        return !miner.unlocked;
    case QuickFilterEnum::unlocked:
        return miner.unlocked;
    case QuickFilterEnum::belowMedian: {
        // Only answering miners with a hash rate are judged: a silent one is the silent filter's.
        if (miner.notRespondingCount > 0)
            return false;
        const auto ghs = hashrateGhsOf(miner);
        const auto median = medianOf(miner.model.value_or(QString()));
        if (!ghs || !median)
            return false;
        // With a median of 100000 GH/s and 10 percent the limit is 90000: a miner at 89000 is
        // kept, one at 95000 is not. The clamp holds the limit between zero and the median itself.
        return *ghs < *median * (1.0 - std::clamp(filter_.belowMedianPercent, 0, 100) / 100.0);
    }
    }
    return true;
}

bool MinerFilterPredicate::matchesTerm(const Term& term, const MinerReadings& miner) {
    // A range is judged by the address code alone, with both ends included; the other readings are
    // not searched for it.
    if (term.range) {
        const auto code = static_cast<quint64>(miner.intCode);
        return code >= term.range->first && code <= term.range->second;
    }
    // An absent reading holds no word, so it cannot satisfy a term.
    const auto holds = [&term](const std::optional<QString>& text) {
        return text && text->contains(term.text, Qt::CaseInsensitive);
    };
    return miner.ip.contains(term.text, Qt::CaseInsensitive) || holds(miner.model) || holds(miner.firmware) ||
           holds(miner.platform) || holds(miner.poolUrl) || holds(miner.worker) || holds(miner.hostname) ||
           holds(miner.mac);
}

// With no terms all_of() is true, so a quick filter works without a query. Different words may be
// found in different readings of the same miner.
bool MinerFilterPredicate::matches(const MinerReadings& miner) const {
    if (!matchesState(miner))
        return false;
    return std::all_of(terms_.begin(), terms_.end(),
                       [&miner](const Term& term) { return matchesTerm(term, miner); });
}

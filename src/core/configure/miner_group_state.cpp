/*
 * Narrows a list of miners by four of their readings and by a flag per miner. initial() collects
 * the option lists, the preset filters and the flags in one pass over the miners; with() and
 * clear() then return altered copies and leave the filters of the original as they were. Copies
 * share the flag map unless with() is given another one. Filtering takes fresh readings on every
 * call, while the option lists keep what initial() found, so a value that a miner reports later
 * gets no new option.
 */
#include "core/configure/miner_group_state.h"

namespace {
const QString noDataText = QStringLiteral("no data");

// Adds a value once, keeping the place where it was first met.
void addOption(FilterOptions& options, const QString& value) {
    // The value is wrapped because the list holds optionals; the absent entry at the front never
    // equals a text, not even an empty one.
    if (!options.contains(std::optional<QString>(value)))
        options.append(value);
}

// A filter starts on the one value that every miner shares.
std::optional<QString> presetFilter(const FilterOptions& options) {
    // Index 0 is the absent entry, so size 2 means exactly one distinct value. Three miners of one
    // model give [absent, model] and preset that model; two models give size 3, and no miners give
    // size 1, both of which leave the filter absent.
    return options.size() == 2 ? options.at(1) : std::nullopt;
}

// An absent filter lets every miner through. Otherwise the comparison is exact and uses the same
// text as the option lists, "no data" included.
bool matches(const std::optional<QString>& filter, const MinerReadings& miner, MinerFieldEnum field) {
    return !filter || minerFilterValue(miner, field) == *filter;
}
} // namespace

QString minerFilterValue(const MinerReadings& miner, MinerFieldEnum field) {
    return miner[field].getter().value_or(noDataText);
}

MinerGroupState MinerGroupState::initial(QList<MinerPtr> miners) {
    MinerGroupState state;
    // The absent entry has to go in before any value, since presetFilter() counts it and reads the
    // value behind it.
    for (FilterOptions* options :
         {&state.minerTypes_, &state.installTypes_, &state.platforms_, &state.fwVersions_})
        options->append(std::nullopt);
    state.selectedMiners_ = std::make_shared<MinerTicks>();
    for (const MinerPtr& miner : miners) {
        const MinerReadings readings = miner->readings();
        addOption(state.minerTypes_, minerFilterValue(readings, MinerFieldEnum::model));
        addOption(state.installTypes_, minerFilterValue(readings, MinerFieldEnum::installType));
        addOption(state.platforms_, minerFilterValue(readings, MinerFieldEnum::platform));
        addOption(state.fwVersions_, minerFilterValue(readings, MinerFieldEnum::firmware));
        // The raw pointer serves as the key for later lookups; the flag map does not keep the
        // miner alive, the miner list does.
        state.selectedMiners_->insert(miner.get(), true);
    }
    state.minerTypeFilter_ = presetFilter(state.minerTypes_);
    state.installTypeFilter_ = presetFilter(state.installTypes_);
    state.platformFilter_ = presetFilter(state.platforms_);
    state.fwVersionFilter_ = presetFilter(state.fwVersions_);
    // Moved last, because the loop above still reads the list.
    state.miners_ = std::move(miners);
    return state;
}

bool MinerGroupState::isSelected(const BaseMiner& miner) const {
    return selectedMiners_ && selectedMiners_->value(&miner, false);
}

// An absent member means "keep", so this method can set a filter but cannot remove one; clear()
// exists for that.
MinerGroupState MinerGroupState::with(const Changes& changes) const {
    MinerGroupState next = *this;
    if (changes.selectedMiners)
        next.selectedMiners_ = changes.selectedMiners;
    if (changes.minerTypeFilter)
        next.minerTypeFilter_ = changes.minerTypeFilter;
    if (changes.installTypeFilter)
        next.installTypeFilter_ = changes.installTypeFilter;
    if (changes.platformFilter)
        next.platformFilter_ = changes.platformFilter;
    if (changes.fwVersionFilter)
        next.fwVersionFilter_ = changes.fwVersionFilter;
    return next;
}

MinerGroupState MinerGroupState::clear(const ClearFlags& flags) const {
    MinerGroupState next = *this;
    if (flags.clearMinerTypeFilter)
        next.minerTypeFilter_.reset();
    if (flags.clearInstallTypeFilter)
        next.installTypeFilter_.reset();
    if (flags.clearPlatformFilter)
        next.platformFilter_.reset();
    if (flags.clearFwVersionFilter)
        next.fwVersionFilter_.reset();
    return next;
}

bool MinerGroupState::passes(const BaseMiner& miner) const {
    // One set of readings serves all four checks, so they judge the same moment.
    const MinerReadings readings = miner.readings();
    return matches(minerTypeFilter_, readings, MinerFieldEnum::model) &&
           matches(installTypeFilter_, readings, MinerFieldEnum::installType) &&
           matches(platformFilter_, readings, MinerFieldEnum::platform) &&
           matches(fwVersionFilter_, readings, MinerFieldEnum::firmware);
}

QList<MinerPtr> MinerGroupState::filteredMiners() const {
    QList<MinerPtr> result;
    for (const MinerPtr& miner : miners_)
        if (passes(*miner))
            result.append(miner);
    return result;
}

QList<MinerPtr> MinerGroupState::selectedFilteredMiners() const {
    QList<MinerPtr> result;
    // Both conditions count: a miner hidden by a filter keeps its flag but is left out here until
    // the filter shows it again.
    for (const MinerPtr& miner : miners_)
        if (passes(*miner) && isSelected(*miner))
            result.append(miner);
    return result;
}

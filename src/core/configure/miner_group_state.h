#pragma once

// The configure screen's group of miners: the fixed list it was opened with, a selection flag per
// miner, and four drop-down filters (miner type, install type, platform, firmware).

#include "core/miners/base_miner.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

// Selection flag per miner. One map object is shared by every state value of a screen and changed
// in place, so an old state value sees the newest flags.
using MinerTicks = QHash<const BaseMiner*, bool>;
using MinerTicksPtr = std::shared_ptr<MinerTicks>;

using FilterOptions = QList<std::optional<QString>>;

// The text a miner is filtered by: the field's value, or "no data" when it has none. Used alike
// for the option lists and the filtering, so a miner without a value is found under "no data".
QString minerFilterValue(const MinerReadings& miner, MinerFieldEnum field);

class MinerGroupState {
public:
    // Named arguments of with(): a member left absent keeps the current value.
    struct Changes {
        MinerTicksPtr selectedMiners{};
        std::optional<QString> minerTypeFilter{};
        std::optional<QString> installTypeFilter{};
        std::optional<QString> platformFilter{};
        std::optional<QString> fwVersionFilter{};
    };
    // Named flags of clear: each filter whose flag is set becomes absent.
    struct ClearFlags {
        bool clearMinerTypeFilter = false;
        bool clearInstallTypeFilter = false;
        bool clearPlatformFilter = false;
        bool clearFwVersionFilter = false;
    };

    // The first state for the miners: option lists in order of first appearance after one absent
    // entry, a filter preset where all miners share one value, every miner selected.
    static MinerGroupState initial(QList<MinerPtr> miners);

    const QList<MinerPtr>& miners() const { return miners_; }
    const MinerTicksPtr& selectedMiners() const { return selectedMiners_; }
    const FilterOptions& minerTypes() const { return minerTypes_; }
    const FilterOptions& installTypes() const { return installTypes_; }
    const FilterOptions& platforms() const { return platforms_; }
    const FilterOptions& fwVersions() const { return fwVersions_; }
    const std::optional<QString>& minerTypeFilter() const { return minerTypeFilter_; }
    const std::optional<QString>& installTypeFilter() const { return installTypeFilter_; }
    const std::optional<QString>& platformFilter() const { return platformFilter_; }
    const std::optional<QString>& fwVersionFilter() const { return fwVersionFilter_; }

    // A missing flag counts as false.
    bool isSelected(const BaseMiner& miner) const;

    MinerGroupState with(const Changes& changes) const;
    MinerGroupState clear(const ClearFlags& flags) const;

    // The miners, in order, that pass every set filter.
    QList<MinerPtr> filteredMiners() const;
    // The filtered miners whose flag is set: what the commands work on.
    QList<MinerPtr> selectedFilteredMiners() const;

private:
    MinerGroupState() = default;
    bool passes(const BaseMiner& miner) const;

    QList<MinerPtr> miners_;
    MinerTicksPtr selectedMiners_;
    FilterOptions minerTypes_;
    FilterOptions installTypes_;
    FilterOptions platforms_;
    FilterOptions fwVersions_;
    std::optional<QString> minerTypeFilter_;
    std::optional<QString> installTypeFilter_;
    std::optional<QString> platformFilter_;
    std::optional<QString> fwVersionFilter_;
};

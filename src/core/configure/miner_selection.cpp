/*
 * Turns each user action into a new state value and sends it through publish(), the single place
 * that stores the state and emits the signal. Filters change through with() or clear(), while
 * selection flags are written straight into the map that the state values share.
 */
#include "core/configure/miner_selection.h"

MinerSelection::MinerSelection(QList<MinerPtr> miners, QObject* parent)
    : QObject(parent), state_(MinerGroupState::initial(std::move(miners))) {}

void MinerSelection::publish(MinerGroupState state) {
    // Stored before the signal goes out, so a slot that calls state() already sees the new value.
    state_ = std::move(state);
    Q_EMIT stateChanged(state_);
}

void MinerSelection::setMinerTypeFilter(const std::optional<QString>& value) {
    // with() reads an absent value as "keep the current filter", so removing the filter has to go
    // through clear().
    publish(value ? state_.with({.minerTypeFilter = value}) : state_.clear({.clearMinerTypeFilter = true}));
}

void MinerSelection::setInstallTypeFilter(const std::optional<QString>& value) {
    publish(value ? state_.with({.installTypeFilter = value})
                  : state_.clear({.clearInstallTypeFilter = true}));
}

void MinerSelection::setPlatformFilter(const std::optional<QString>& value) {
    publish(value ? state_.with({.platformFilter = value}) : state_.clear({.clearPlatformFilter = true}));
}

void MinerSelection::setFirmwareFilter(const std::optional<QString>& value) {
    publish(value ? state_.with({.fwVersionFilter = value}) : state_.clear({.clearFwVersionFilter = true}));
}

void MinerSelection::changeMinerSelection(const BaseMiner* miner, bool selected) {
    // insert() overwrites an existing flag. The map is shared, so earlier copies of the state see
    // the change as well.
    state_.selectedMiners()->insert(miner, selected);
    publish(state_.with({.selectedMiners = state_.selectedMiners()}));
}

void MinerSelection::changeMinerGroupSelection(bool selected) {
    for (const MinerPtr& miner : state_.miners())
        state_.selectedMiners()->insert(miner.get(), selected);
    publish(state_.with({.selectedMiners = state_.selectedMiners()}));
}

void MinerSelection::refresh() {
    publish(state_);
}

void MinerSelection::refreshOverclock() {
    refresh();
}

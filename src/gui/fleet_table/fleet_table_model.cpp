/*
 * Sets up the generic row model for snapshots; the key function dereferences its snapshot, which
 * must not be null.
 */
#include "gui/fleet_table/fleet_table_model.h"

#include "gui/fleet_table/fleet_table_columns.h"

FleetTableModel::FleetTableModel(QObject* parent)
    : OrderableItemsModel<MinerSnapshotPtr>(
          fleetTableColumns(), [](const MinerSnapshotPtr& miner) { return miner->ip(); }, parent) {}

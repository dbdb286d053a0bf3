#pragma once

#include "gui/component/orderable_table_model.h"
#include "gui/fleet_table/miner_snapshot.h"

// The fleet as a table model: one row per miner snapshot, keyed by address, with the columns of
// fleetTableColumns().
class FleetTableModel : public OrderableItemsModel<MinerSnapshotPtr> {
public:
    explicit FleetTableModel(QObject* parent = nullptr);
};

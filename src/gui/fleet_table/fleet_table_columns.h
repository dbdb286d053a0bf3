#pragma once

// The columns of the fleet table (the twelve of the catalogue, then those hidden until the operator
// shows them) and the row colours.

#include "gui/component/orderable_table_model.h"
#include "gui/fleet_table/miner_snapshot.h"

#include <QColor>
#include <QList>

// The columns in their default order: lock state, address, then the catalogue fields.
const QList<OrderableTableCellDescription<MinerSnapshotPtr>>& fleetTableColumns();
// The field each column of fleetTableColumns() shows.
const QList<MinerFieldEnum>& fleetTableFields();

// The text colour of a miner's row by how many refreshes in a row it missed.
QColor getMinerTextColor(int notRespondingCount);

#pragma once

// The twelve columns of the fleet table and the row colours.

#include "gui/component/orderable_table_model.h"
#include "gui/main/miner_snapshot.h"

#include <QColor>
#include <QList>

using MinersTableModel = OrderableItemsModel<MinerSnapshotPtr>;

// The columns in their default order: lock state, address, then the catalogue fields.
const QList<OrderableTableCellDescription<MinerSnapshotPtr>>& minersListDescription();
// The field each column of minersListDescription() shows.
const QList<MinerFieldEnum>& minersListFields();

// The text colour of a miner's row by how many refreshes in a row it missed.
QColor getMinerTextColor(int notRespondingCount);
inline QColor getMinerTextColor(const BaseMiner& miner) { return getMinerTextColor(miner.notRespondingCount()); }

// A table model over the fleet, keyed by address.
MinersTableModel* createMinersTableModel(QObject* parent);

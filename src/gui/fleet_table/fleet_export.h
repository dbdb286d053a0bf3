#pragma once

// What the fleet table shows, as a spreadsheet file or as text for the clipboard: the given rows
// in their order, the given columns in theirs.

#include "core/miners/miner_readings.h"
#include "gui/fleet_table/miner_snapshot.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace FleetExport {
// CSV with a header row of column titles (units in the titles), numbers as numbers.
QByteArray csv(const QList<MinerSnapshotPtr>& rows, const QList<MinerFieldEnum>& fields);
// One line per row, the cells as the table shows them, separated by tabs (tabs and line breaks
// inside a cell become spaces); a cell a spreadsheet would run as a formula is made inert as in
// the CSV.
QString tabSeparated(const QList<MinerSnapshotPtr>& rows, const QList<MinerFieldEnum>& fields);
} // namespace FleetExport

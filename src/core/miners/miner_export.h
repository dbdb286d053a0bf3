#pragma once

// The fleet table's columns as spreadsheet columns: numbers as numbers with their unit in the
// title, temperatures split into their minimum and maximum, absent readings as empty cells.

#include "core/miners/miner_readings.h"
#include "core/util/csv_writer.h"

#include <QList>
#include <QStringList>

namespace MinerExport {
// The titles of the spreadsheet columns a field becomes (one, or two for a temperature range).
QStringList titles(MinerFieldEnum field);
// The cells of one miner for those columns.
QList<CsvCell> cells(MinerFieldEnum field, const MinerReadings& miner);
} // namespace MinerExport

#pragma once

// The fleet table's layout as the operator left it, kept across runs in the program's settings:
// which columns are shown and in what order, the widths the operator gave columns, the sort column
// and direction, the quick filter and the window's size and position. The stored layout carries the version
// of the column set; one stored for another column set (or one that does not name every column exactly once)
// is set aside and the defaults apply, so a change of columns never misplaces them.

#include "core/miners/miner_comparators.h"
#include "core/miners/miner_filter.h"
#include "gui/component/orderable_table.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

class QSettings;

struct FleetLayout {
    // Raised whenever the fleet table's columns change.
    static constexpr int columnSetVersion = 2;

    // Shown and hidden columns, by position in fleetTableColumns(), in display order.
    std::optional<OrderableTableSettings> columns;
    // The widths the operator dragged columns to, by position in fleetTableColumns(); the other
    // columns size themselves. Absent: not saved (the stored widths stay as they are).
    std::optional<QHash<int, int>> columnWidths;
    const MinerComparator* comparator = nullptr;
    std::optional<QuickFilterEnum> quickFilter;
    std::optional<int> belowMedianPercent;
    QByteArray windowGeometry;

    // The layout stored in `settings`; the column part is absent when it was stored for another
    // column set or does not read back.
    static FleetLayout load(QSettings& settings);
    void save(QSettings& settings) const;

    // The stable name of a column in the stored layout ("ip", "hashrate", …).
    static QString columnKey(MinerFieldEnum field);
};

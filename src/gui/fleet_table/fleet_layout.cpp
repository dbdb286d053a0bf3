#include "gui/fleet_table/fleet_layout.h"

#include "gui/fleet_table/fleet_table_columns.h"

#include <QSet>
#include <QSettings>

namespace {
const QString group = QStringLiteral("fleetTable");
const QString versionKey = QStringLiteral("columnSetVersion");
const QString columnsKey = QStringLiteral("columns");
const QString sortKey = QStringLiteral("sort");
const QString quickKey = QStringLiteral("quickFilter");
const QString percentKey = QStringLiteral("belowMedianPercent");
const QString geometryKey = QStringLiteral("windowGeometry");
const QString widthsKey = QStringLiteral("columnWidths");
// Narrower or wider than this is not a width an operator chose.
constexpr int minimumWidth = 16;
constexpr int maximumWidth = 4000;

// Searches the table's fields for the one whose columnKey equals the text. An unknown key gives
// nullopt, and each caller decides whether that spoils the whole list or just one entry.
std::optional<MinerFieldEnum> fieldOfKey(const QString& key) {
    for (const auto field : fleetTableFields()) {
        if (FleetLayout::columnKey(field) == key)
            return field;
    }
    return std::nullopt;
}

// "ip", "-model": the columns in display order, hidden ones with a leading minus.
std::optional<OrderableTableSettings> readColumns(const QStringList& stored) {
    OrderableTableSettings columns;
    QSet<int> seen;
    for (const QString& entry : stored) {
        // No column key starts with a minus, so the marker is unambiguous: "-model" is the column
        // model, hidden.
        const bool hidden = entry.startsWith(u'-');
        const auto field = fieldOfKey(hidden ? entry.mid(1) : entry);
        if (!field)
            return std::nullopt;
        const int index = int(fleetTableFields().indexOf(*field));
        // A repeated column rejects the whole list, not just the entry.
        if (seen.contains(index))
            return std::nullopt;
        seen.insert(index);
        columns.append({index, !hidden});
    }
    // Unknown and repeated keys are already refused, so an equal count means that each column
    // occurs exactly once.
    if (columns.size() != fleetTableFields().size())
        return std::nullopt;
    return columns;
}

// "ip=140": the operator's width of a column; entries that do not read back are left out.
QHash<int, int> readWidths(const QStringList& stored) {
    QHash<int, int> widths;
    for (const QString& entry : stored) {
        // "ip=140" splits into the key ip and the width 140. Without an equals sign the second
        // part is empty, toInt fails and the entry is skipped.
        const auto field = fieldOfKey(entry.section(u'=', 0, 0));
        bool ok = false;
        const int width = entry.section(u'=', 1).toInt(&ok);
        if (field && ok && width >= minimumWidth && width <= maximumWidth)
            widths.insert(int(fleetTableFields().indexOf(*field)), width);
    }
    return widths;
}
} // namespace

QString FleetLayout::columnKey(MinerFieldEnum field) {
    return MinerField::key(field);
}

FleetLayout FleetLayout::load(QSettings& settings) {
    FleetLayout layout;
    settings.beginGroup(group);
    // Geometry, quick filter and percentage do not refer to columns, so they are read whatever
    // column set was stored.
    layout.windowGeometry = settings.value(geometryKey).toByteArray();
    if (const auto quick = QuickFilter::fromKey(settings.value(quickKey).toString()))
        layout.quickFilter = quick;
    bool ok = false;
    const int percent = settings.value(percentKey).toInt(&ok);
    if (ok && percent >= 1 && percent <= 100)
        layout.belowMedianPercent = percent;
    // Columns and sort only from a layout of this column set.
    if (settings.value(versionKey).toInt() == columnSetVersion) {
        // A missing version reads as 0 and does not reach this branch. One bad column entry
        // discards the column list, while widths and sort are still read on their own.
        layout.columns = readColumns(settings.value(columnsKey).toStringList());
        layout.columnWidths = readWidths(settings.value(widthsKey).toStringList());
        const QString sort = settings.value(sortKey).toString();
        const bool descending = sort.startsWith(u'-');
        // "-hashrate" sorts by hashrate descending, "hashrate" ascending. An unknown key leaves
        // the comparator null.
        if (const auto field = fieldOfKey(descending ? sort.mid(1) : sort))
            layout.comparator = &MinerComparators::comparator(*field, descending ? ComparatorTypeEnum::desc
                                                                                 : ComparatorTypeEnum::asc);
    }
    settings.endGroup();
    return layout;
}

void FleetLayout::save(QSettings& settings) const {
    settings.beginGroup(group);
    settings.setValue(versionKey, columnSetVersion);
    // An absent part is skipped, not removed, so a value stored earlier stays in the settings.
    if (columns) {
        QStringList stored;
        for (const auto& column : *columns) {
            const auto field = fleetTableFields().value(column.index);
            stored.append((column.visible ? QString() : QStringLiteral("-")) + columnKey(field));
        }
        settings.setValue(columnsKey, stored);
    }
    if (columnWidths) {
        QStringList widths;
        for (auto it = columnWidths->cbegin(); it != columnWidths->cend(); ++it) {
            // Positions outside the field list are dropped, because at() requires a valid index.
            if (it.key() >= 0 && it.key() < fleetTableFields().size())
                widths.append(columnKey(fleetTableFields().at(it.key())) + u'=' +
                              QString::number(it.value()));
        }
        // QHash iterates in no fixed order; sorting makes equal widths produce the same stored
        // list.
        widths.sort();
        settings.setValue(widthsKey, widths);
    }
    if (comparator)
        settings.setValue(sortKey,
                          (comparator->type() == ComparatorTypeEnum::desc ? QStringLiteral("-") : QString()) +
                              columnKey(comparator->field()));
    if (quickFilter)
        settings.setValue(quickKey, QuickFilter::key(*quickFilter));
    if (belowMedianPercent)
        settings.setValue(percentKey, *belowMedianPercent);
    if (!windowGeometry.isEmpty())
        settings.setValue(geometryKey, windowGeometry);
    settings.endGroup();
}

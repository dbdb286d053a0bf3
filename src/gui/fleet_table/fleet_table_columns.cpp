#include "gui/fleet_table/fleet_table_columns.h"

#include "core/miners/miner_comparators.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QFont>
#include <QGuiApplication>

namespace {
constexpr int lockIconSize = 18;

// The pixmaps are made on the first call because they need the running application. The pixel
// ratio is read at that moment and not again.
const QPixmap& lockPixmap(bool unlocked) {
    static const QPixmap open =
        Icons::pixmap(Icons::lockOpen, Palette::lightGreen, lockIconSize, qApp->devicePixelRatio());
    static const QPixmap closed =
        Icons::pixmap(Icons::lock, Palette::grey, lockIconSize, qApp->devicePixelRatio());
    return unlocked ? open : closed;
}

const QFont& linkFont() {
    static const QFont font = [] {
        QFont f = QGuiApplication::font();
        f.setUnderline(true);
        return f;
    }();
    return font;
}

// There is no display text, only the icon; the words serve the tooltip and screen readers.
QVariant lockCell(const MinerSnapshotPtr& miner, int role) {
    switch (role) {
    case Qt::DecorationRole:
        return lockPixmap(miner->readings().unlocked);
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
        return miner->readings().unlocked ? QStringLiteral("Unlocked") : QStringLiteral("Locked");
    case Qt::TextAlignmentRole:
        return static_cast<int>(Qt::AlignCenter);
    default:
        return {};
    }
}

QString capitalizedBusy(const QString& busy) {
    // front() must not be called on an empty string, hence the test.
    return busy.isEmpty() ? busy : busy.front().toUpper() + busy.mid(1);
}

QVariant ipCell(const MinerSnapshotPtr& miner, int role) {
    const std::optional<QString>& busy = miner->readings().busy;
    switch (role) {
    case Qt::DisplayRole:
        // A miner a running command works on says what it is busy with.
        if (busy)
            return miner->ip() + QStringLiteral(" \u00b7 ") + *busy;
        return miner->ip();
    case Qt::ForegroundRole:
        return getMinerTextColor(miner->readings().notRespondingCount);
    case Qt::FontRole:
        // The same flag decides in FleetTable::isLink whether a click opens the interface, so the
        // underline and the behaviour agree.
        if (miner->readings().hasDashboard)
            return linkFont();
        return {};
    case Qt::ToolTipRole:
        // Both facts apply, so the tooltip takes two lines; the cases below handle one alone.
        if (busy && miner->readings().hasDashboard)
            return capitalizedBusy(*busy) + QStringLiteral("\nOpen the miner's web interface");
        if (busy)
            return capitalizedBusy(*busy);
        if (miner->readings().hasDashboard)
            return QStringLiteral("Open the miner's web interface");
        return {};
    case Qt::TextAlignmentRole:
        return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

std::function<QVariant(const MinerSnapshotPtr&, int)> fieldCell(MinerFieldEnum field) {
    // The field is captured by value, since the function is kept in the column list long after the
    // building loop has ended.
    return [field](const MinerSnapshotPtr& miner, int role) -> QVariant {
        switch (role) {
        case Qt::DisplayRole:
            return miner->text(field);
        case Qt::ForegroundRole:
            return getMinerTextColor(miner->readings().notRespondingCount);
        case Qt::TextAlignmentRole:
            return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
        }
    };
}
} // namespace

QColor getMinerTextColor(int notRespondingCount) {
    // The colour deepens with each missed refresh: 0 is black, 3 is orange 800, 5 is red 800.
    // Anything else, such as 6 or more, gets red 700.
    switch (notRespondingCount) {
    case 0:
        return QColor::fromRgba(0xFF000000);
    case 1:
        return QColor::fromRgba(0xFFF9A825); // yellow 800
    case 2:
        return QColor::fromRgba(0xFFF57F17); // yellow 900
    case 3:
        return QColor::fromRgba(0xFFEF6C00); // orange 800
    case 4:
        return QColor::fromRgba(0xFFE65100); // orange 900
    case 5:
        return QColor::fromRgba(0xFFC62828); // red 800
    default:
        return QColor::fromRgba(0xFFD32F2F); // red 700
    }
}

const QList<MinerFieldEnum>& fleetTableFields() {
    // The catalogue's order, with the lock icon before the address.
    static const QList<MinerFieldEnum> fields = [] {
        QList<MinerFieldEnum> list(MinerField::all().begin(), MinerField::all().end());
        // Removal must come first. removeOne() deletes the first match, so after prepending it
        // would take away the new front entry and leave the old one in place.
        list.removeOne(MinerFieldEnum::lockState);
        list.prepend(MinerFieldEnum::lockState);
        return list;
    }();
    return fields;
}

const QList<OrderableTableCellDescription<MinerSnapshotPtr>>& fleetTableColumns() {
    static const auto descriptions = [] {
        QList<OrderableTableCellDescription<MinerSnapshotPtr>> list;
        for (const auto field : fleetTableFields()) {
            OrderableTableCellDescription<MinerSnapshotPtr> column;
            column.title = MinerField::getStringValue(field);
            if (field == MinerFieldEnum::lockState) {
                column.cellBuilder = lockCell;
            } else {
                column.titleBuilder = column.title;
                column.cellBuilder = field == MinerFieldEnum::ip ? ipCell : fieldCell(field);
            }
            column.ascComparator = &MinerComparators::comparator(field, ComparatorTypeEnum::asc);
            column.descComparator = &MinerComparators::comparator(field, ComparatorTypeEnum::desc);
            column.hiddenByDefault = MinerField::hiddenByDefault(field);
            list.append(column);
        }
        return list;
    }();
    return descriptions;
}

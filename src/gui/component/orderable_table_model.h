#pragma once

// The item side of the orderable table: one column per cell description, one row per item, in
// the order the owner gives. A new item list is applied in place: a few items that left or arrived
// are removed and inserted as rows; a changed order, or a change too scattered for a few runs of
// rows (a search narrowing the fleet, a share of the miners replaced), is one layout change that
// keeps selection and current row attached to their items; the values are refreshed with one
// dataChanged.

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

// Roles the orderable table asks its model for beyond Qt's own.
namespace OrderableTableRole {
// Header data: QStringList of the column's longest cell texts, so an intrinsic column width is
// measured without walking every row. Absent: the table measures the rows itself.
constexpr int widestTexts = Qt::UserRole + 100;
// Header data: the column's name as shown in the configuration overlay.
constexpr int columnTitle = Qt::UserRole + 101;
// Header data: the ascending and descending comparators, as quintptr identities.
constexpr int ascComparator = Qt::UserRole + 102;
constexpr int descComparator = Qt::UserRole + 103;
// Header data: true for a column that starts hidden (shown through the configuration overlay).
constexpr int hiddenByDefault = Qt::UserRole + 104;
} // namespace OrderableTableRole

// One column over items of type T.
template <typename T> struct OrderableTableCellDescription {
    // The column's name, shown in the configuration overlay and given to assistive technology.
    QString title;
    // The cell of one item, by role (display text, colour, icon, tooltip …).
    std::function<QVariant(const T& item, int role)> cellBuilder;
    // The header text; absent shows an empty header.
    std::optional<QString> titleBuilder;
    // The orderings of the column, recognised by identity. A column is sortable only with both.
    const void* ascComparator = nullptr;
    const void* descComparator = nullptr;
    // The column starts hidden; the operator shows it in the configuration overlay.
    bool hiddenByDefault = false;
};

namespace orderable_detail {
// The steps that turn one key sequence into another in place. Keys are unique within a list.
struct UpdatePlan {
    // Runs of old rows to remove, as [first, last], from the bottom up.
    QList<std::pair<int, int>> removals;
    // For the rows left after removal: the row each one moves to; empty when the order holds.
    QList<int> permutation;
    // Runs of new rows to insert, as [first, last], from the top down, in final positions.
    QList<std::pair<int, int>> insertions;
    // For each old row, its row in the new list; -1 for an item that left.
    QList<int> oldToNew;
};
// Above this many runs of removed and inserted rows, a new list is applied as one layout change:
// every run costs the views a pass over their rows.
constexpr int maxRowRuns = 8;
UpdatePlan planUpdate(const QStringList& oldKeys, const QStringList& newKeys);
} // namespace orderable_detail

template <typename T> class OrderableItemsModel : public QAbstractTableModel {
public:
    using KeyFunction = std::function<QString(const T&)>;

    OrderableItemsModel(QList<OrderableTableCellDescription<T>> descriptions, KeyFunction keyOf,
                        QObject* parent = nullptr)
        : QAbstractTableModel(parent), descriptions_(std::move(descriptions)), keyOf_(std::move(keyOf)) {}

    const QList<OrderableTableCellDescription<T>>& cellDescriptions() const { return descriptions_; }
    const QList<T>& items() const { return items_; }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(items_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(descriptions_.size());
    }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        const auto& description = descriptions_.at(index.column());
        if (!description.cellBuilder)
            return {};
        return description.cellBuilder(items_.at(index.row()), role);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= descriptions_.size())
            return QAbstractTableModel::headerData(section, orientation, role);
        const auto& description = descriptions_.at(section);
        switch (role) {
        case Qt::DisplayRole:
            return description.titleBuilder.value_or(QString());
        case Qt::AccessibleTextRole:
        case Qt::ToolTipRole:
        case OrderableTableRole::columnTitle:
            return description.title;
        case OrderableTableRole::ascComparator:
            return QVariant::fromValue(reinterpret_cast<quintptr>(description.ascComparator));
        case OrderableTableRole::descComparator:
            return QVariant::fromValue(reinterpret_cast<quintptr>(description.descComparator));
        case OrderableTableRole::hiddenByDefault:
            return description.hiddenByDefault;
        case OrderableTableRole::widestTexts:
            if (section < widestTexts_.size() && !widestTexts_.at(section).isEmpty())
                return widestTexts_.at(section);
            return {};
        default:
            return {};
        }
    }

    // Hints for intrinsic column widths, by column: the longest texts of each column.
    void setWidestTexts(QList<QStringList> texts) { widestTexts_ = std::move(texts); }

    // Shows `items` in this order, updating the rows in place.
    void setItems(QList<T> items) {
        QStringList newKeys;
        newKeys.reserve(items.size());
        for (const auto& item : items)
            newKeys.append(keyOf_(item));
        if (newKeys != keys_)
            restructure(newKeys, items);
        items_ = std::move(items);
        keys_ = std::move(newKeys);
        if (!items_.isEmpty() && !descriptions_.isEmpty())
            Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }

private:
    // Brings the rows to the new key order. Afterwards the rows hold items whose keys match
    // `newKeys` position by position.
    void restructure(const QStringList& newKeys, const QList<T>& newItems) {
        const auto plan = orderable_detail::planUpdate(keys_, newKeys);
        const auto runs = plan.removals.size() + plan.insertions.size();
        if (runs > orderable_detail::maxRowRuns || (runs == 0 && !plan.permutation.isEmpty()))
            relayout(plan.oldToNew, newKeys, newItems);
        else
            insertAndRemove(plan, newKeys, newItems);
    }

    // One layout change to the new list: the rows that stay keep their selection and current
    // index (persistent indexes follow their items), those that left lose theirs.
    void relayout(const QList<int>& oldToNew, const QStringList& newKeys, const QList<T>& newItems) {
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        items_ = newItems;
        keys_ = newKeys;
        const auto persistent = persistentIndexList();
        QModelIndexList moved;
        moved.reserve(persistent.size());
        for (const auto& index : persistent) {
            const int row = oldToNew.value(index.row(), -1);
            moved.append(row < 0 ? QModelIndex() : this->index(row, index.column()));
        }
        changePersistentIndexList(persistent, moved);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    // A few runs of rows removed, the rows that stay reordered, a few runs inserted.
    void insertAndRemove(const orderable_detail::UpdatePlan& plan, const QStringList& newKeys,
                         const QList<T>& newItems) {
        for (const auto& [first, last] : plan.removals) {
            beginRemoveRows({}, first, last);
            items_.remove(first, last - first + 1);
            keys_.remove(first, last - first + 1);
            endRemoveRows();
        }
        if (!plan.permutation.isEmpty()) {
            Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            QList<T> movedItems(items_.size());
            QStringList movedKeys(keys_.size());
            for (int from = 0; from < plan.permutation.size(); ++from) {
                movedItems[plan.permutation[from]] = std::move(items_[from]);
                movedKeys[plan.permutation[from]] = std::move(keys_[from]);
            }
            items_ = std::move(movedItems);
            keys_ = std::move(movedKeys);
            const auto persistent = persistentIndexList();
            QModelIndexList moved;
            moved.reserve(persistent.size());
            for (const auto& index : persistent)
                moved.append(this->index(plan.permutation.value(index.row(), index.row()), index.column()));
            changePersistentIndexList(persistent, moved);
            Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }
        for (const auto& [first, last] : plan.insertions) {
            beginInsertRows({}, first, last);
            const qsizetype count = last - first + 1;
            items_.insert(first, count, T{});
            keys_.insert(first, count, QString());
            for (qsizetype i = first; i <= last; ++i) {
                items_[i] = newItems.at(i);
                keys_[i] = newKeys.at(i);
            }
            endInsertRows();
        }
    }

    QList<OrderableTableCellDescription<T>> descriptions_;
    KeyFunction keyOf_;
    QList<T> items_;
    QStringList keys_;
    QList<QStringList> widestTexts_;
};

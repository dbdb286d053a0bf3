#pragma once

// The fleet table of the main screen: the orderable table over the miners holder's list, or the
// empty view while the list is empty.

#include "gui/fleet_table/fleet_table_columns.h"
#include "gui/fleet_table/fleet_table_model.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class FleetTableState;
class FleetEmptyView;
class TaskQueue;
class OrderableTable;
class QStackedLayout;
struct SortedFleet;

class FleetTable : public QWidget {
    Q_OBJECT
public:
    FleetTable(FleetTableState* miners, TaskQueue* tasks, QWidget* parent = nullptr);

    OrderableTable* table() const { return table_; }
    FleetTableModel* model() const { return model_; }
    FleetEmptyView* emptyView() const { return emptyView_; }
    bool showsTable() const;

    // Opens the web interface of the miner on `row` when it has one; returns whether it did.
    bool openDashboard(int row);

    // Applies a state to the table (normally through the holder's signal).
    void apply(const SortedFleet& state);

    // The fields of the columns shown, in display order.
    QList<MinerFieldEnum> visibleFields() const;
    // The rows shown, in display order; the selected ones among them.
    const QList<MinerSnapshotPtr>& shownRows() const { return model_->items(); }
    QList<MinerSnapshotPtr> selectedRows() const;
    // Selects the shown row of the miner at `ip` alone and scrolls to it; false when no shown row has it.
    bool selectMiner(const QString& ip);

    // Asks for a file in the save dialog, then writes what the table shows to it as CSV.
    void exportCsv();
    // Writes the shown rows and columns to `path` as CSV, replacing the file in one step; the
    // failure's text, or absent.
    std::optional<QString> exportTo(const QString& path) const;
    // Puts the selected rows (all shown rows when none is selected) on the clipboard as
    // tab-separated text; returns how many rows.
    int copySelection();

Q_SIGNALS:
    // After an export or a copy: what happened, for the operator.
    void reported(const QString& message, bool failed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isLink(const QModelIndex& index) const;

    QPointer<FleetTableState> miners_;
    FleetTableModel* model_;
    OrderableTable* table_;
    FleetEmptyView* emptyView_;
    QStackedLayout* stack_;
};

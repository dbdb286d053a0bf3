/*
 * Shows the fleet's current state as a table or an empty view and carries out the operator's
 * actions on it. Data arrives through apply(), which hands widest texts, rows and comparator to
 * the model and the table; a sort chosen in the table goes back to the state. Opening, selecting,
 * copying and exporting take their rows from the model, and the outputs take their columns from
 * the table, so they match the screen. The outcome of a copy or a dialog export is announced
 * through reported().
 */
#include "gui/fleet_table/fleet_table.h"

#include "core/util/csv_writer.h"
#include "gui/component/orderable_table.h"
#include "gui/fleet_table/fleet_empty_view.h"
#include "gui/fleet_table/fleet_export.h"
#include "gui/fleet_table/fleet_table_state.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedLayout>

namespace {
// The position of the address in fleetTableFields(), where the lock state is moved to the front.
// It must change together with that order, or the link lands on another column.
constexpr int ipColumn = 1;
}

FleetTable::FleetTable(FleetTableState* miners, TaskQueue* tasks, QWidget* parent)
    : QWidget(parent), miners_(miners) {
    model_ = new FleetTableModel(this);
    table_ = new OrderableTable(this);
    table_->setModel(model_);
    table_->setDefaultColumnWidth(OrderableTableWidth::intrinsic());
    table_->setResizableByOperator(true);
    table_->setCellPadding(QMargins(5, 0, 5, 0));
    table_->view()->setAccessibleName(QStringLiteral("Miners"));
    table_->view()->setIconSize(QSize(18, 18));
    // Without tracking, move events arrive only while a button is held, and the cursor would not
    // change on hover.
    table_->view()->viewport()->setMouseTracking(true);
    // Mouse moves are delivered to the viewport and key presses to the view, so the filter is
    // installed on both.
    table_->view()->viewport()->installEventFilter(this);
    table_->view()->installEventFilter(this);
    // The table passes comparators untyped. The cast holds because the column descriptions in
    // fleetTableColumns() supply MinerComparator pointers; null is ignored.
    table_->setOnComparatorChanged([this](const void* comparator) {
        if (miners_ && comparator)
            miners_->setComparator(*static_cast<const MinerComparator*>(comparator));
    });
    connect(table_->view(), &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (isLink(index))
            openDashboard(index.row());
    });

    emptyView_ = new FleetEmptyView(tasks, this);
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(emptyView_);
    stack_->addWidget(table_);

    // The signal reports only later changes, so the present state is applied by hand. miners must
    // not be null here, although miners_ is checked wherever it is used later.
    apply(miners->state());
    connect(miners, &FleetTableState::stateChanged, this, &FleetTable::apply);
}

bool FleetTable::showsTable() const {
    return stack_->currentWidget() == table_;
}

void FleetTable::apply(const SortedFleet& state) {
    QList<QStringList> widest;
    widest.reserve(fleetTableFields().size());
    // widestTexts is looked up by the field's enum value, while the list built here follows the
    // column order. A field without an entry gets an empty list.
    for (const auto field : fleetTableFields())
        widest.append(state.widestTexts.value(static_cast<int>(field)));
    model_->setWidestTexts(std::move(widest));
    model_->setItems(state.miners);
    table_->setComparator(state.comparator);
    // A search that keeps no miner still shows the table (its header), not the empty view.
    stack_->setCurrentWidget(state.fleet.isEmpty() ? static_cast<QWidget*>(emptyView_) : table_);
}

bool FleetTable::isLink(const QModelIndex& index) const {
    return index.isValid() && index.column() == ipColumn && model_->items().value(index.row()) &&
           model_->items().at(index.row())->readings().hasDashboard;
}

bool FleetTable::openDashboard(int row) {
    // value() returns a null pointer for a row outside the list, so a stale row number simply
    // yields false.
    const MinerSnapshotPtr snapshot = model_->items().value(row);
    if (!snapshot || !snapshot->readings().hasDashboard || !miners_)
        return false;
    // The live miner opens its own interface; the snapshot only knows that it has one.
    const MinerPtr miner = miners_->liveMiner(snapshot->ip());
    if (!miner)
        return false;
    // Gives an action to run or nothing; the result is true only once the action has been called.
    const auto open = miner->openDashboard();
    if (!open)
        return false;
    (*open)();
    return true;
}

bool FleetTable::eventFilter(QObject* watched, QEvent* event) {
    QTableView* view = table_->view();
    // The position is relative to the viewport, which is what indexAt() expects. The cursor is set
    // on each move, so it returns to the arrow after leaving a link.
    if (watched == view->viewport() && event->type() == QEvent::MouseMove) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        view->viewport()->setCursor(
            isLink(view->indexAt(mouse->position().toPoint())) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    } else if (watched == view && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter is consumed only when the current cell is a link; otherwise the view handles the
        // key as usual.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && isLink(view->currentIndex())) {
            openDashboard(view->currentIndex().row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QList<MinerFieldEnum> FleetTable::visibleFields() const {
    QList<MinerFieldEnum> fields;
    // The numbers are positions in fleetTableFields(), listed in display order, so moved columns
    // still map to their fields.
    for (const int column : table_->visibleColumns())
        fields.append(fleetTableFields().value(column));
    return fields;
}

QList<MinerSnapshotPtr> FleetTable::selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : table_->view()->selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model promises no row order, so sorting restores the order on screen.
    std::sort(rows.begin(), rows.end());
    QList<MinerSnapshotPtr> selected;
    for (const int row : rows) {
        if (const auto item = model_->items().value(row))
            selected.append(item);
    }
    return selected;
}

// Unlike the dialog export, this emits nothing; the caller gets the error text.
std::optional<QString> FleetTable::exportTo(const QString& path) const {
    return Csv::writeAtomically(path, FleetExport::csv(shownRows(), visibleFields()));
}

void FleetTable::exportCsv() {
    auto* dialog = new QFileDialog(this, QStringLiteral("Export the miners table"),
                                   QDir::home().filePath(QStringLiteral("miners.csv")),
                                   QStringLiteral("CSV files (*.csv);;All files (*)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // What the table shows when the operator asks, not after the refreshes while the dialog is open.
    const QByteArray bytes = FleetExport::csv(shownRows(), visibleFields());
    const auto rows = shownRows().size();
    QPointer<FleetTable> self = this;
    connect(dialog, &QFileDialog::fileSelected, this, [self, bytes, rows](const QString& path) {
        if (!self || path.isEmpty())
            return;
        // A returned value is the error text, so the true branch is the failure.
        if (const auto error = Csv::writeAtomically(path, bytes))
            Q_EMIT self->reported(QStringLiteral("Export failed: %1").arg(*error), true);
        else
            Q_EMIT self->reported(
                QStringLiteral("Exported %1 miners to %2").arg(rows).arg(QFileInfo(path).fileName()), false);
    });
    // Returns at once. The file is written later from the handler, and the dialog deletes itself
    // when closed.
    dialog->open();
}

bool FleetTable::selectMiner(const QString& ip) {
    const auto& rows = shownRows();
    for (qsizetype row = 0; row < rows.size(); ++row) {
        if (!rows[row] || rows[row]->ip() != ip)
            continue;
        QTableView* view = table_->view();
        // Model rows and positions in shownRows() are the same, so the loop's index can be used
        // directly.
        const QModelIndex index = model_->index(static_cast<int>(row), 0);
        view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
        view->scrollTo(index, QAbstractItemView::PositionAtCenter);
        view->setFocus();
        return true;
    }
    return false;
}

int FleetTable::copySelection() {
    QList<MinerSnapshotPtr> rows = selectedRows();
    if (rows.isEmpty())
        rows = shownRows();
    // With nothing to copy, the clipboard keeps its content and no message is sent.
    if (rows.isEmpty())
        return 0;
    QGuiApplication::clipboard()->setText(FleetExport::tabSeparated(rows, visibleFields()));
    Q_EMIT reported(QStringLiteral("Copied %1 rows").arg(rows.size()), false);
    return int(rows.size());
}

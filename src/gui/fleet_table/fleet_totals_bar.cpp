#include "gui/fleet_table/fleet_totals_bar.h"

#include "gui/component/plain_label.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "gui/theme/palette.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Stands in both for a figure without a value and for a model without a name.
const QString noData = QStringLiteral("no data");
const QString separator = QStringLiteral("  \u00B7  ");

QString totalsPart(const QString& name, const QString& value) {
    return name + u' ' + value;
}
} // namespace

FleetTotalsBar::FleetTotalsBar(FleetTableState* miners, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fleetTotals"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#fleetTotals { background: %1; }").arg(Palette::blueGrey50.name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(10);
    label_ = plainLabel(this);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey800.name()));
    label_->setAccessibleName(QStringLiteral("Fleet totals"));
    byModel_ = new QToolButton(this);
    byModel_->setText(QStringLiteral("By model"));
    byModel_->setToolTip(QStringLiteral("The same figures per model"));
    byModel_->setAccessibleName(QStringLiteral("By model"));
    byModel_->setCursor(Qt::PointingHandCursor);
    byModel_->setAutoRaise(true);
    byModel_->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-weight: 600; padding: 2px 6px; }")
                                .arg(Palette::blueGrey700.name()));
    connect(byModel_, &QToolButton::clicked, this, [this] { openByModel(); });
    row->addWidget(label_, 1);
    row->addWidget(byModel_);
    if (miners) {
        update(miners->state());
        connect(miners, &FleetTableState::stateChanged, this, &FleetTotalsBar::update);
    }
}

QString FleetTotalsBar::text() const {
    return label_->text();
}

// This name hides QWidget::update(), so a repaint from within the class has to be requested as
// QWidget::update().
void FleetTotalsBar::update(const SortedFleet& state) {
    // Copied first because fillTable() reads the member, not the argument.
    totals_ = state.totals;
    // For a filter that keeps 12 of 40 miners the first part reads "Shown 12 of 40"; without a
    // filter it reads "Shown 40".
    const MinerTotals& t = totals_.all;
    // With a filter in force, how many of the fleet it keeps.
    const QString shown = state.filter.isEmpty()
                              ? QString::number(t.miners)
                              : QStringLiteral("%1 of %2").arg(t.miners).arg(state.fleet.size());
    const QStringList parts = {
        totalsPart(QStringLiteral("Shown"), shown),
        totalsPart(QStringLiteral("Answering"), QString::number(t.answering)),
        totalsPart(QStringLiteral("Silent"), QString::number(t.silent)),
        totalsPart(QStringLiteral("Locked"), QString::number(t.locked)),
        totalsPart(QStringLiteral("Unlocked"), QString::number(t.unlocked)),
        totalsPart(QStringLiteral("Hash rate"), t.hashrateText().value_or(noData)),
        totalsPart(QStringLiteral("Power"), t.powerText().value_or(noData)),
        totalsPart(QStringLiteral("Efficiency"), t.efficiencyText().value_or(noData)),
    };
    label_->setText(parts.join(separator));
    // An empty fleet, or a filter that keeps nothing, leaves no models to list. A table that is
    // already open is still refilled and then has no rows.
    byModel_->setEnabled(!totals_.byModel.isEmpty());
    if (table_)
        fillTable();
}

// The order here must match the cells in modelRows(), and the count sets the table's number of
// columns.
QStringList FleetTotalsBar::modelColumns() {
    return {QStringLiteral("Model"),     QStringLiteral("Miners"),    QStringLiteral("Answering"),
            QStringLiteral("Silent"),    QStringLiteral("Hash rate"), QStringLiteral("Power"),
            QStringLiteral("Efficiency")};
}

// Builds one row per model, in the order of byModel, with the cells in the order of
// modelColumns().
QList<QStringList> FleetTotalsBar::modelRows(const FleetTotals& totals) {
    QList<QStringList> rows;
    for (const ModelTotals& model : totals.byModel) {
        const MinerTotals& t = model.totals;
        rows.append({model.model.isEmpty() ? noData : model.model, QString::number(t.miners),
                     QString::number(t.answering), QString::number(t.silent),
                     t.hashrateText().value_or(noData), t.powerText().value_or(noData),
                     t.efficiencyText().value_or(noData)});
    }
    return rows;
}

QTableWidget* FleetTotalsBar::openByModel() {
    if (!popup_) {
        // A popup window closes on a click outside it, and the attribute below then deletes it
        // together with the table it owns.
        auto* popup = new QWidget(this, Qt::Popup);
        popup->setAttribute(Qt::WA_DeleteOnClose);
        popup->setAccessibleName(QStringLiteral("Totals by model"));
        auto* layout = new QVBoxLayout(popup);
        layout->setContentsMargins(6, 6, 6, 6);
        auto* table = new QTableWidget(popup);
        table->setAccessibleName(QStringLiteral("Totals by model"));
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        table->setColumnCount(int(modelColumns().size()));
        table->setHorizontalHeaderLabels(modelColumns());
        layout->addWidget(table);
        popup_ = popup;
        table_ = table;
    }
    // Filled before measuring, as the column widths and the row heights depend on the contents.
    fillTable();
    table_->resizeColumnsToContents();
    // The extra 16 pixels cover the layout's margins of 6 on each side and leave 4 over. Columns
    // of 500 with a frame of 1 give 500 + 2 + 16 = 518.
    const int width = table_->horizontalHeader()->length() + 2 * table_->frameWidth() + 16;
    // Beyond 420 pixels the popup stops growing and the table scrolls.
    const int height = std::min(420, table_->horizontalHeader()->height() +
                                         table_->verticalHeader()->length() + 2 * table_->frameWidth() + 16);
    popup_->resize(width, height);
    // Lines up the right edges of popup and button: for a button 80 wide and a popup 518 wide, x
    // starts 438 to the left of the button.
    const QPoint below = byModel_->mapToGlobal(QPoint(byModel_->width() - width, byModel_->height()));
    popup_->move(below);
    popup_->show();
    return table_;
}

// Needs a living table_; both callers make sure of it. The row count drops surplus rows from an
// earlier fill, and setItem() takes ownership and deletes the item it replaces, so refilling does
// not pile up items.
void FleetTotalsBar::fillTable() {
    const QList<QStringList> rows = modelRows(totals_);
    table_->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c) {
            auto* item = new QTableWidgetItem(rows[r][c]);
            // The model name stays left-aligned; the figures line up on the right.
            if (c > 0)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table_->setItem(r, c, item);
        }
    }
}

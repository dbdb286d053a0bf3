#pragma once

// The line above the fleet table that sums up the miners it shows: how many, answering, silent,
// locked and unlocked, the total hash rate, power and efficiency; "By model" opens the same
// figures per model.

#include "core/miners/fleet_totals.h"

#include <QPointer>
#include <QWidget>

class FleetTableState;
class QLabel;
#include <QTableWidget>
class QToolButton;
struct SortedFleet;

class FleetTotalsBar : public QWidget {
    Q_OBJECT
public:
    explicit FleetTotalsBar(FleetTableState* miners, QWidget* parent = nullptr);

    const FleetTotals& totals() const { return totals_; }
    // The line as shown, e.g. "Shown 12 · Answering 11 · Silent 1 · …".
    QString text() const;
    QToolButton* byModelButton() const { return byModel_; }

    // Opens the per-model table under the "By model" button; returns it (for tests).
    QTableWidget* openByModel();
    QTableWidget* byModelTable() const { return table_; }

    // The rows of the per-model table: model, miners, answering, silent, hash rate, power, J/TH.
    static QList<QStringList> modelRows(const FleetTotals& totals);
    static QStringList modelColumns();

private:
    void update(const SortedFleet& state);
    void fillTable();

    FleetTotals totals_;
    QLabel* label_;
    QToolButton* byModel_;
    QPointer<QWidget> popup_;
    QPointer<QTableWidget> table_;
};

#pragma once

// The search field and the quick filter above the fleet table. Every change hands the filter to
// the fleet table's holder, which filters in its ordering job, off the window's thread.

#include "core/miners/miner_filter.h"

#include <QPointer>
#include <QWidget>

class FleetTableState;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QSpinBox;

class FleetSearchBar : public QWidget {
    Q_OBJECT
public:
    explicit FleetSearchBar(FleetTableState* miners, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    QComboBox* quickFilterBox() const { return quick_; }
    QSpinBox* percentBox() const { return percent_; }
    // The row's layout, for the actions placed after the filters.
    QHBoxLayout* row() const { return row_; }

    MinerFilter filter() const;
    // Shows `filter` in the controls and applies it.
    void setFilter(const MinerFilter& filter);
    // Empties the search text (the quick filter stays).
    void clearSearch();

Q_SIGNALS:
    void filterChanged(const MinerFilter& filter);

private:
    void apply();

    QPointer<FleetTableState> miners_;
    QHBoxLayout* row_;
    QLineEdit* search_;
    QComboBox* quick_;
    QSpinBox* percent_;
    bool applying_ = false;
};

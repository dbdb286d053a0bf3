#pragma once

// The fleet table of the main screen: the orderable table over the miners holder's list, or the
// empty view while the list is empty.

#include "gui/main/miners_list_description.h"

#include <QPointer>
#include <QWidget>

class MinersCubit;
class MinersEmptyView;
class MinersTaskService;
class OrderableTable;
class QStackedLayout;
struct MinersCubitState;

class MinersList : public QWidget {
    Q_OBJECT
public:
    MinersList(MinersCubit* miners, MinersTaskService* tasks, QWidget* parent = nullptr);

    OrderableTable* table() const { return table_; }
    MinersTableModel* model() const { return model_; }
    MinersEmptyView* emptyView() const { return emptyView_; }
    bool showsTable() const;

    // Opens the web interface of the miner on `row` when it has one; returns whether it did.
    bool openDashboard(int row);

    // Applies a state to the table (normally through the holder's signal).
    void apply(const MinersCubitState& state);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isLink(const QModelIndex& index) const;

    QPointer<MinersCubit> miners_;
    MinersTableModel* model_;
    OrderableTable* table_;
    MinersEmptyView* emptyView_;
    QStackedLayout* stack_;
};

#pragma once

// The alerts page: open and recent alerts in the program's orderable table (IP, rule, value,
// opened, closed, state, acknowledged), newest first until the operator picks another order. A
// click on an address selects that miner in the fleet table. Above the table: acknowledge the
// selected alerts (or every open one), mute the rule or the miners of the selected alerts for a
// time, the rules, and the export of the listed alerts as CSV.

#include "core/alerts/alert_engine.h"
#include "gui/component/navigation.h"
#include "gui/component/orderable_table_model.h"

#include <QPointer>
#include <functional>

class OrderableTable;
class QLabel;
class QPushButton;
class QToolButton;
class QTimer;

class AlertsPage : public Page {
    Q_OBJECT
public:
    struct Options {
        // Selects the miner in the fleet table (and shows the table).
        std::function<void(const QString& ip)> selectMiner;
        // Keeps the rules the operator saves; null leaves them to the engine alone.
        std::function<void()> afterRulesChanged;
    };

    AlertsPage(AlertEngine* engine, Options options, QWidget* parent = nullptr);
    ~AlertsPage() override;

    OrderableTable* table() const { return table_; }
    const QList<AlertPtr>& rows() const { return model_->items(); }
    QLabel* summary() const { return summary_; }
    QPushButton* acknowledgeButton() const { return acknowledge_; }
    QToolButton* muteButton() const { return mute_; }

    // The alerts of the selected rows.
    QList<AlertPtr> selectedAlerts() const;
    // Clicks on the address of `row`.
    void activateAddress(int row);
    // Writes the listed alerts to `path` as CSV; the failure's text, or absent.
    std::optional<QString> exportTo(const QString& path) const;
    void openRules();
    void refresh();

private:
    void sortAndShow();
    void exportCsv();
    void acknowledgeSelected();

    QPointer<AlertEngine> engine_;
    Options options_;
    OrderableItemsModel<AlertPtr>* model_;
    OrderableTable* table_;
    QLabel* summary_;
    QLabel* emptyHint_;
    QLabel* status_;
    QPushButton* acknowledge_;
    QToolButton* mute_;
    QTimer* refreshTimer_;
    const void* comparator_ = nullptr;
};

#pragma once

// The column configuration of an orderable table: a card above the whole window with one row per
// column (drag handle, visibility check box, title), reordered by vertical drag and drop, on a
// translucent backdrop that closes it when clicked.

#include "gui/component/orderable_table.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

class OrderableTableConfigurationOverlay : public QWidget {
    Q_OBJECT
public:
    static inline const QString headline = QStringLiteral("Toggle visibility or drag header name");

    OrderableTableConfigurationOverlay(OrderableTable* table, QWidget* window);
    ~OrderableTableConfigurationOverlay() override;

    // The list as a drop leaves it: the dragged entry taken out and put in front of the target.
    static OrderableTableSettings dropped(OrderableTableSettings settings, int dragged, int target);

    const OrderableTableSettings& settings() const { return settings_; }
    int rowCount() const { return static_cast<int>(rows_.size()); }
    QWidget* row(int position) const { return rows_.value(position); }
    QCheckBox* checkBox(int position) const;
    QString rowTitle(int position) const;
    QWidget* card() const { return card_; }
    QPushButton* closeButton() const { return closeButton_; }
    // The row a drag is over, or -1.
    int dropTarget() const { return target_; }
    bool isDragging() const { return dragging_; }

    // Drops row `dragged` on row `target` and publishes the new list.
    void drop(int dragged, int target);
    void close();

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild(const OrderableTableSettings& settings);
    void publish(OrderableTableSettings settings);
    void followWindow();
    int rowOf(QObject* object) const;
    int rowAt(int yInList) const;
    void startDrag(int position);
    void moveDrag(const QPoint& globalPos);
    void finishDrag(bool dropIt);
    void setTarget(int position);
    void moveWithKeyboard(int position, int delta);

    QPointer<OrderableTable> table_;
    QWidget* window_;
    QFrame* card_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QPushButton* closeButton_;
    QList<QWidget*> rows_;
    OrderableTableSettings settings_;
    QMetaObject::Connection tableSettings_;

    // Drag state.
    int pressed_ = -1;
    QPoint pressGlobal_;
    bool dragging_ = false;
    int target_ = -1;
    QLabel* lifted_ = nullptr;
    int liftedTop_ = 0;
    int focusAfterRebuild_ = -1;
};

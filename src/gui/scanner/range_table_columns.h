#pragma once

// The columns of the range table: the enable box, the range text, the description and the delete
// button. Each column describes its header, ordering and model text, and builds the live cell of
// one range: every row owns its own editors for as long as its range is listed, so text being
// typed survives the table's rebuilds.

#include "core/storage/ip_range_info.h"
#include "gui/component/orderable_table_model.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class FieldErrorLabel;
class QCheckBox;
class QLineEdit;
class QToolButton;
class QValidator;
class RangeList;

using IpRangeItem = IpRangeMap::Entry;

// The live cell of one range in one column.
class IpRangeCell : public QWidget {
    Q_OBJECT
public:
    IpRangeCell(RangeList* rangeList, QString range, QWidget* parent);
    const QString& range() const { return range_; }
    // Follows a new published entry of the range.
    virtual void sync(const IpRangeInfo& info) = 0;

protected:
    QPointer<RangeList> rangeList_;
    QString range_;
};

// The enable box: a click re-adds the range with the new flag and its current description.
class UsageCell : public IpRangeCell {
    Q_OBJECT
public:
    UsageCell(RangeList* rangeList, QString range, QWidget* parent);
    QCheckBox* box() const { return box_; }
    void sync(const IpRangeInfo& info) override;

private:
    void setUsage(bool on);
    static QCoro::Task<void> enableOnceConfirmed(QPointer<UsageCell> self, QStringList asked);

    QCheckBox* box_;
};

// The range text, editable in place. Only digits, "." and "~" can be typed (a "-" cannot, though a
// range written with one keeps it while the rest is edited); a text
// that is not a range shows "Wrong range" under it. When the edit ends a changed valid text renames
// the range; any other text gives way to the range again.
class RangeCell : public IpRangeCell {
    Q_OBJECT
public:
    static inline const QString wrongRange = QStringLiteral("Wrong range");

    RangeCell(RangeList* rangeList, QString range, QWidget* parent);
    QLineEdit* field() const { return field_; }
    FieldErrorLabel* error() const { return error_; }
    void sync(const IpRangeInfo& info) override;
    // The end of an edit (Enter, or the focus leaving the field).
    void submitHandler();

private:
    void showRange();
    void rename(const QString& edited);
    static QCoro::Task<void> renameOnceConfirmed(QPointer<RangeCell> self, QString edited, QStringList asked);

    QLineEdit* field_;
    QValidator* filter_;
    FieldErrorLabel* error_;
};

// The description, editable in place: every change goes into the entry at once, the end of the
// edit publishes (and so stores) it, and Enter moves on to the range input.
class DescriptionCell : public IpRangeCell {
    Q_OBJECT
public:
    static inline const QString hint = QStringLiteral("Enter description here");

    DescriptionCell(RangeList* rangeList, QString range, QString descr, std::function<void()> focusRangeInput,
                    QWidget* parent);
    QLineEdit* field() const { return field_; }
    void sync(const IpRangeInfo& info) override;

private:
    QLineEdit* field_;
    std::function<void()> focusRangeInput_;
};

// The delete button of a range.
class DeleteCell : public IpRangeCell {
    Q_OBJECT
public:
    DeleteCell(RangeList* rangeList, QString range, QWidget* parent);
    QToolButton* button() const { return button_; }
    void sync(const IpRangeInfo&) override {}

private:
    QToolButton* button_;
};

struct RangeTableColumn {
    OrderableTableCellDescription<IpRangeItem> description;
    // The live cell of one range.
    std::function<IpRangeCell*(const IpRangeItem& item, QWidget* parent)> cellBuilder;
};

// The four columns, in order, bound to the range list and to the way back to the range input.
QList<RangeTableColumn> rangeTableColumns(RangeList* rangeList, std::function<void()> focusRangeInput);

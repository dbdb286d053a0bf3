#include "gui/scanner/range_table_columns.h"

#include "core/configure/input_filters.h"
#include "core/net/miner_ip.h"
#include "core/storage/range_comparators.h"
#include "core/storage/range_list.h"
#include "gui/component/text_input.h"
#include "gui/configure/configure_widgets.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

namespace {
// Left and right inset of the usage, range and description cells; the delete cell has none.
constexpr int cellMargin = 8;

// Drops the characters outside the allowed set from what the operator types or pastes, and only
// from that: a range written with "-" keeps its separator while its other characters are edited.
class InsertionFilter : public QValidator {
public:
    // The field must hold its starting text before the filter is made, because the first edit is
    // compared with that text.
    InsertionFilter(QRegularExpression allowed, QLineEdit* field)
        : QValidator(field), allowed_(std::move(allowed)), previous_(field->text()) {
        // validate is const and may still alter the text it is given, so the text to compare with
        // is taken from the field's signal, once a change has settled.
        connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { previous_ = text; });
    }
    // Text set by the program is taken whole.
    void expect(const QString& text) { previous_ = text; }

    State validate(QString& input, int& pos) const override {
        const qsizetype before = previous_.size();
        const qsizetype after = input.size();
        qsizetype prefix = 0;
        while (prefix < before && prefix < after && previous_.at(prefix) == input.at(prefix))
            ++prefix;
        qsizetype suffix = 0;
        // The common end may not reach into the common start. When "11" becomes "111", the start
        // takes 2 characters and nothing of the old text is left, so the end is 0 and one "1"
        // counts as inserted. Without the bounds the end would be 2 and the insert's length 3 - 2
        // - 2 = -1.
        while (suffix < before - prefix && suffix < after - prefix &&
               previous_.at(before - 1 - suffix) == input.at(after - 1 - suffix))
            ++suffix;
        const QString inserted = input.mid(prefix, after - prefix - suffix);
        const QString kept = keepAllowedChars(inserted, allowed_);
        // A plain deletion inserts nothing, so text and cursor stay as they are.
        if (kept != inserted) {
            input = input.left(prefix) + kept + input.right(suffix);
            pos = static_cast<int>(prefix + kept.size());
        }
        // QLineEdit holds back editingFinished and returnPressed while its validator rejects the
        // text. Accepting whatever is left lets a wrong range reach submitHandler, which deals
        // with it.
        return Acceptable;
    }

private:
    QRegularExpression allowed_;
    QString previous_;
};

// Borderless: the grid already frames the cell.
void cellField(QLineEdit* field, const QString& name, const QString& range) {
    field->setFrame(false);
    // The name is the same in all rows of a column, so the range goes into the description to tell
    // the rows apart.
    field->setAccessibleName(name);
    field->setAccessibleDescription(range);
    field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; padding: 2px 0; }"));
}
} // namespace

IpRangeCell::IpRangeCell(RangeList* rangeList, QString range, QWidget* parent)
    : QWidget(parent), rangeList_(rangeList), range_(std::move(range)) {
    // Covers the model's own text of the cell.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

// ---- Usage ---------------------------------------------------------------------------------------

UsageCell::UsageCell(RangeList* rangeList, QString range, QWidget* parent)
    : IpRangeCell(rangeList, std::move(range), parent) {
    box_ = new QCheckBox(this);
    box_->setAccessibleName(QStringLiteral("Usage"));
    box_->setAccessibleDescription(range_);
    box_->setToolTip(QStringLiteral("Scan this range"));
    box_->setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(cellMargin, 0, cellMargin, 0);
    layout->addWidget(box_, 0, Qt::AlignCenter);
    connect(box_, &QCheckBox::clicked, this, [this](bool on) {
        if (!rangeList_)
            return;
        if (on && rangeList_->asksForPublicRanges() && isPublicRange(range_)) {
            // Stays off until the operator says yes.
            box_->setChecked(false);
            enableOnceConfirmed(this, QStringList{range_});
            return;
        }
        setUsage(on);
    });
}

void UsageCell::setUsage(bool on) {
    const IpRangeInfo* info = rangeList_->ranges().find(range_);
    // The description as it stands now, including an edit not yet published.
    const QString descr = info ? info->descr : QString();
    try {
        rangeList_->addRange(range_, IpRangeInfo::create(on, descr));
    } catch (...) {
        // A range kept from an older list may be refused now (too large): it stays as it is.
        box_->setChecked(info && info->checked);
    }
}

QCoro::Task<void> UsageCell::enableOnceConfirmed(QPointer<UsageCell> self, QStringList asked) {
    QPointer<RangeList> list = self->rangeList_;
    const bool confirmed =
        co_await list->confirmPublicRanges(std::move(asked), RangeList::PublicRangeAction::scan);
    // The range may have been removed or renamed meanwhile: then there is nothing to enable.
    if (confirmed && self && self->rangeList_ && self->rangeList_->ranges().contains(self->range_))
        self->setUsage(true);
}

void UsageCell::sync(const IpRangeInfo& info) {
    box_->setChecked(info.checked);
}

// ---- Range ---------------------------------------------------------------------------------------

RangeCell::RangeCell(RangeList* rangeList, QString range, QWidget* parent)
    : IpRangeCell(rangeList, std::move(range), parent) {
    field_ = new QLineEdit(range_, this);
    cellField(field_, QStringLiteral("IP range"), range_);
    field_->setInputMethodHints(field_->inputMethodHints() | Qt::ImhPreferNumbers);
    // Digits, ".", "~" and "/" can be inserted. A line edit does not take ownership of its
    // validator, so the filter is made a child of the field.
    filter_ = new InsertionFilter(QRegularExpression(QStringLiteral("[\\d.~/]")), field_);
    field_->setValidator(filter_);
    error_ = new FieldErrorLabel(this);
    error_->setWordWrap(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(cellMargin, 0, cellMargin, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(field_);
    layout->addWidget(error_);
    layout->addStretch(1);
    // The text is recorded in the list under the old range, which stays the key until the rename.
    // An emptied field shows no error, since submitHandler treats it as no change.
    onTextInput(field_, this, [this](const QString& text) {
        if (rangeList_)
            rangeList_->setEditedRange(range_, text);
        error_->setError(text.isEmpty() || isValidRange(text) ? std::nullopt
                                                              : std::optional<QString>(wrongRange));
    });
    // Enter and the loss of focus both lead to this signal, so one edit may submit twice. The
    // second call finds the range gone or the recorded edit cleared and changes nothing.
    connect(field_, &QLineEdit::editingFinished, this, &RangeCell::submitHandler);
}

void RangeCell::sync(const IpRangeInfo&) {
    // A cell the operator is not editing always shows its range.
    if (!field_->hasFocus() && field_->text() != range_)
        showRange();
}

void RangeCell::showRange() {
    static_cast<InsertionFilter*>(filter_)->expect(range_);
    setProgramText(field_, range_);
    error_->setError(std::nullopt);
    // Clears the recorded edit, so a later submitHandler sees no rename waiting.
    if (rangeList_)
        rangeList_->setEditedRange(range_, QString());
}

void RangeCell::submitHandler() {
    if (!rangeList_)
        return;
    const IpRangeInfo* info = rangeList_->ranges().find(range_);
    // Gone already: the rename that ended this edit has moved the range.
    if (!info)
        return;
    const QString edited = info->editedRange;
    if (edited.isEmpty() || edited == range_) {
        // An emptied cell is no new name: show the range again.
        if (field_->text() != range_)
            showRange();
        return;
    }
    if (info->checked && rangeList_->asksForPublicRanges() && isPublicRange(edited)) {
        // An enabled range renamed outside the private blocks is scanned at once: asked first.
        renameOnceConfirmed(this, edited, QStringList{edited});
        return;
    }
    rename(edited);
}

void RangeCell::rename(const QString& edited) {
    QPointer<RangeCell> self(this);
    // An invalid text is ignored by the list; this cell then shows its range again rather than a
    // text that is not in effect.
    rangeList_->updateRange(range_, edited);
    if (self && self->rangeList_ && self->rangeList_->ranges().contains(self->range_))
        self->showRange();
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
}

QCoro::Task<void> RangeCell::renameOnceConfirmed(QPointer<RangeCell> self, QString edited,
                                                 QStringList asked) {
    QPointer<RangeList> list = self->rangeList_;
    const bool confirmed =
        co_await list->confirmPublicRanges(std::move(asked), RangeList::PublicRangeAction::scan);
    if (!self || !self->rangeList_ || !self->rangeList_->ranges().contains(self->range_))
        co_return;
    if (confirmed)
        self->rename(edited);
    else
        self->showRange();
}

// ---- Description ---------------------------------------------------------------------------------

DescriptionCell::DescriptionCell(RangeList* rangeList, QString range, QString descr,
                                 std::function<void()> focusRangeInput, QWidget* parent)
    : IpRangeCell(rangeList, std::move(range), parent), focusRangeInput_(std::move(focusRangeInput)) {
    field_ = new QLineEdit(descr, this);
    cellField(field_, QStringLiteral("Description"), range_);
    field_->setPlaceholderText(hint);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(cellMargin, 0, cellMargin, 0);
    layout->addWidget(field_);
    onTextInput(field_, this, [this](const QString& text) {
        if (rangeList_)
            rangeList_->setDescription(range_, text);
    });
    connect(field_, &QLineEdit::editingFinished, this, [this] {
        if (rangeList_)
            rangeList_->refreshState();
    });
    // QLineEdit emits returnPressed before editingFinished, so a direct call would move the focus
    // ahead of the publishing. The cell is the receiver of the queued call, which is dropped if
    // the cell is deleted first.
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        // After the edit has ended and been published.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (focusRangeInput_)
                    focusRangeInput_();
            },
            Qt::QueuedConnection);
    });
}

void DescriptionCell::sync(const IpRangeInfo& info) {
    // A description replaced from outside (an import) shows unless the operator is typing here.
    if (!field_->hasFocus())
        setProgramText(field_, info.descr);
}

// ---- Delete --------------------------------------------------------------------------------------

DeleteCell::DeleteCell(RangeList* rangeList, QString range, QWidget* parent)
    : IpRangeCell(rangeList, std::move(range), parent) {
    button_ = new QToolButton(this);
    button_->setIcon(Icons::icon(Icons::close, Palette::blueGrey700, 20));
    button_->setIconSize(QSize(20, 20));
    button_->setAutoRaise(true);
    button_->setToolTip(QStringLiteral("Delete"));
    button_->setAccessibleName(QStringLiteral("Delete"));
    button_->setAccessibleDescription(range_);
    button_->setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button_, 0, Qt::AlignCenter);
    // Nothing follows the removal in this handler, since the shorter list may take this cell away
    // with it.
    connect(button_, &QToolButton::clicked, this, [this] {
        if (rangeList_)
            rangeList_->removeRange(range_);
    });
}

// ---- Columns -------------------------------------------------------------------------------------

QList<RangeTableColumn> rangeTableColumns(RangeList* rangeList, std::function<void()> focusRangeInput) {
    using namespace RangeComparators;
    // The builders outlive this call and hold the list weakly: once it is destroyed they pass
    // null, which the cells check for before they use it.
    QPointer<RangeList> list(rangeList);
    // The order of the appends is a contract: the page finds cells by column numbers 0 to 3, so a
    // new or moved column needs its constants changed too.
    QList<RangeTableColumn> columns;

    RangeTableColumn usage;
    usage.description.title = QStringLiteral("Usage state");
    usage.description.titleBuilder = QStringLiteral("Usage");
    usage.description.ascComparator = &usageAscComparator;
    usage.description.descComparator = &usageDescComparator;
    // No display text, as the check box shows the state; assistive technology still gets it in
    // words.
    usage.description.cellBuilder = [](const IpRangeItem& item, int role) -> QVariant {
        if (role == Qt::AccessibleTextRole)
            return item.second.checked ? QStringLiteral("Enabled") : QStringLiteral("Disabled");
        return {};
    };
    usage.cellBuilder = [list](const IpRangeItem& item, QWidget* parent) -> IpRangeCell* {
        return new UsageCell(list, item.first, parent);
    };
    columns.append(usage);

    RangeTableColumn range;
    range.description.title = QStringLiteral("IP range");
    range.description.titleBuilder = QStringLiteral("IP range");
    range.description.ascComparator = &ipRangeAscComparator;
    range.description.descComparator = &ipRangeDescComparator;
    range.description.cellBuilder = [](const IpRangeItem& item, int role) -> QVariant {
        // The text also sizes the column to its content.
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return item.first;
        return {};
    };
    range.cellBuilder = [list](const IpRangeItem& item, QWidget* parent) -> IpRangeCell* {
        return new RangeCell(list, item.first, parent);
    };
    columns.append(range);

    RangeTableColumn description;
    description.description.title = QStringLiteral("Description");
    description.description.titleBuilder = QStringLiteral("Description");
    description.description.ascComparator = &descriptionAscComparator;
    description.description.descComparator = &descriptionDescComparator;
    description.description.cellBuilder = [](const IpRangeItem& item, int role) -> QVariant {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return item.second.descr;
        return {};
    };
    // The cell receives the current description at creation, while the range columns' builders
    // need just the key.
    description.cellBuilder = [list, focusRangeInput](const IpRangeItem& item,
                                                      QWidget* parent) -> IpRangeCell* {
        return new DescriptionCell(list, item.first, item.second.descr, focusRangeInput, parent);
    };
    columns.append(description);

    // Has no comparators, unlike the other three columns, and gives no model text for any role.
    RangeTableColumn remove;
    remove.description.title = QStringLiteral("Delete button");
    remove.description.cellBuilder = [](const IpRangeItem&, int) -> QVariant { return {}; };
    remove.cellBuilder = [list](const IpRangeItem& item, QWidget* parent) -> IpRangeCell* {
        return new DeleteCell(list, item.first, parent);
    };
    columns.append(remove);
    return columns;
}

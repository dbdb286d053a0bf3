#include "gui/scanner/scanner_page.h"

#include "core/configure/input_filters.h"
#include "core/scanner/range_input.h"
#include "core/util/external_result.h"
#include "gui/component/orderable_table.h"
#include "gui/component/plain_label.h"
#include "gui/component/text_input.h"
#include "gui/configure/configure_widgets.h"
#include "gui/task_history/tasks_progress.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
namespace Glyphs {
constexpr char16_t input = 0xe890;
constexpr char16_t output = 0xebbe;
constexpr char16_t check = 0xe5ca;
} // namespace Glyphs

const QColor blue = Palette::argb(0xFF2196F3);
const QColor blueDark = Palette::argb(0xFF1976D2);
const QColor green = Palette::argb(0xFF43A047);
const QColor greenDark = Palette::argb(0xFF2E7D32);

// Column numbers in the order in which rangeTableColumns appends them. The typed lookups below
// cast the cell they find, so a number that does not match its column yields null.
constexpr int usageColumn = 0;
constexpr int rangeColumn = 1;
constexpr int descriptionColumn = 2;
constexpr int deleteColumn = 3;
// Positions among the visible columns whose widths follow the page's width.
constexpr int stretchPosition = 2;

// The arguments are taken by value because the coroutine is suspended while the dialog is open and
// the caller's objects may be gone when it resumes.
QCoro::Task<std::optional<QString>> pickRangeFile(QPointer<QWidget> parent, QString title, bool save) {
    // Set by the dialog's signals: the file chosen, or nothing when it closes (or goes) without one.
    ExternalResult<std::optional<QString>> picked;
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving has to accept the name of a file that does not exist yet; opening does not.
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Nobody keeps a pointer to the dialog, so it deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [picked](const QString& path) { picked.set(std::optional<QString>(path)); });
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [picked](int) { picked.set(std::optional<QString>()); });
    // Covers a dialog that is destroyed without finishing, for example together with its parent;
    // the coroutine would otherwise wait for a result that never comes.
    QObject::connect(dialog, &QObject::destroyed, [picked] { picked.set(std::optional<QString>()); });
    // open returns at once, unlike exec, and the event loop keeps running while the coroutine
    // waits.
    dialog->open();
    co_return co_await picked;
}

QCoro::Task<bool> askPublicRanges(QPointer<QWidget> parent, QStringList ranges,
                                  RangeList::PublicRangeAction action) {
    // Set by the box's signals: yes only for the confirming button.
    ExternalResult<bool> answer;
    const bool import = action == RangeList::PublicRangeAction::import;
    auto* box =
        new QMessageBox(QMessageBox::Warning, publicRangeTitle,
                        RangeList::publicRangeQuestion(ranges, action), QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("publicRangePrompt"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A range read from a file is shown as written, never as markup.
    box->setTextFormat(Qt::PlainText);
    QPushButton* confirm =
        box->addButton(import ? publicRangeImportText : publicRangeScanText, QMessageBox::AcceptRole);
    QPushButton* keep = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [answer, confirm](QAbstractButton* clicked) { answer.set(clicked == confirm); });
    QObject::connect(box, &QDialog::finished, box, [answer](int) { answer.set(false); });
    QObject::connect(box, &QObject::destroyed, [answer] { answer.set(false); });
    box->open();
    co_return co_await answer;
}

// Stands in for the list's task when there is no list. The empty optional differs from both true
// and false.
QCoro::Task<std::optional<bool>> nothingDone() {
    co_return std::nullopt;
}

QPushButton* barButton(char16_t glyph, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(Icons::icon(glyph, Palette::blueGrey700, 20), text, parent);
    button->setObjectName(QStringLiteral("barButton"));
    button->setIconSize(QSize(20, 20));
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    // The radius gives round ends: a 20 pixel icon with 8 pixels of padding above and below makes
    // 36, and half of that is 18. A change to the icon size or the padding needs a new radius. The
    // object name in the selectors keeps the style to these buttons.
    button->setStyleSheet(
        QStringLiteral("QPushButton#barButton { border: none; border-radius: 18px; color: %1;"
                       " padding: 8px 14px 8px 10px; font-weight: 600; background: transparent; }"
                       "QPushButton#barButton:hover { background: %2; }"
                       "QPushButton#barButton:pressed { background: %3; }")
            .arg(Palette::blueGrey700.name(), Palette::blueGrey50.name(), Palette::blueGrey100.name()));
    return button;
}
} // namespace

RangeList::FilePicker nativeRangeOpenFilePicker(QWidget* parent) {
    // The picker may be called after the widget has gone; the dialog then opens without a parent.
    QPointer<QWidget> owner(parent);
    return [owner](const QString& title) { return pickRangeFile(owner, title, false); };
}

RangeList::PublicRangeConfirmer publicRangePrompt(QWidget* parent) {
    QPointer<QWidget> owner(parent);
    return [owner](const QStringList& ranges, RangeList::PublicRangeAction action) {
        return askPublicRanges(owner, ranges, action);
    };
}

// Same as the open picker, but the dialog asks for a file to write.
RangeList::FilePicker nativeRangeSaveFilePicker(QWidget* parent) {
    QPointer<QWidget> owner(parent);
    return [owner](const QString& title) { return pickRangeFile(owner, title, true); };
}

ScannerPage::ScannerPage(RangeList* rangeList, RangeInput* input, TaskQueue* tasks, QWidget* parent)
    : Page(QString(), parent), rangeList_(rangeList), input_(input) {
    // The bar's title stays empty; assistive technology still names the page.
    setAccessibleName(QStringLiteral("Search miners"));
    appBar()->addAction(new TasksProgress(tasks));

    // Kept as a member because apply needs the cell builders later, while the model gets just the
    // descriptions. The callback lets Enter in a description move on to the input field.
    columns_ = rangeTableColumns(rangeList, [this] { focusRangeInput(); });
    QList<OrderableTableCellDescription<IpRangeItem>> descriptions;
    for (const auto& column : columns_)
        descriptions.append(column.description);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildInput());

    // The range text identifies a row, so a renamed range counts as a different item and gets new
    // cells in apply.
    model_ = new OrderableItemsModel<IpRangeItem>(
        descriptions, [](const IpRangeItem& item) { return item.first; }, this);
    table_ = new OrderableTable(body());
    table_->setModel(model_);
    table_->setDefaultColumnWidth(OrderableTableWidth::intrinsic());
    table_->setCellPadding(QMargins(10, 0, 10, 0));
    QTableView* view = table_->view();
    view->setAccessibleName(QStringLiteral("IP ranges"));
    // The cells are live editors; rows are not selected.
    view->setSelectionMode(QAbstractItemView::NoSelection);
    // Keyboard focus belongs to the editors inside the cells, not to the grid around them.
    view->setFocusPolicy(Qt::NoFocus);
    view->verticalHeader()->setDefaultSectionSize(rowHeight);
    view->setFrameShape(QFrame::NoFrame);
    // The column shares depend on the viewport's width, so its resizes are watched in eventFilter.
    view->viewport()->installEventFilter(this);
    // The comparator arrives as an untyped pointer. The cast holds as long as the column
    // descriptions point to RangeComparator objects, so a comparator of another type must not be
    // put there. Null is passed over and leaves the list's order as it is.
    table_->setOnComparatorChanged([this](const void* comparator) {
        if (rangeList_ && comparator)
            rangeList_->setComparator(*static_cast<const RangeComparator*>(comparator));
    });
    connect(table_, &OrderableTable::settingsChanged, this, [this] { layoutColumns(); });
    auto* tableArea = new QWidget(body());
    auto* tableLayout = new QVBoxLayout(tableArea);
    tableLayout->setContentsMargins(12, 0, 12, 0);
    tableLayout->addWidget(table_);
    layout->addWidget(tableArea, 1);
    layout->addWidget(buildBottomBar());
    setBodyLayout(layout);

    // Signals tell of later changes alone, so the present state is applied by hand first.
    if (rangeList_) {
        apply(rangeList_->state());
        connect(rangeList_, &RangeList::stateChanged, this, &ScannerPage::apply);
    }
}

// QWidget deletes its children in its own destructor, when the members of this class are already
// gone. A settingsChanged sent by the table at that point would run layoutColumns on a page that
// is half destroyed.
ScannerPage::~ScannerPage() {
    // The table is a child and goes after this object's own parts.
    disconnect(table_, nullptr, this, nullptr);
}

QWidget* ScannerPage::buildInput() {
    auto* area = new QWidget(body());
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(20, 14, 20, 10);
    column->setSpacing(2);

    auto* caption = plainLabel(label, area);
    QFont small = caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    caption->setFont(small);
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey600.name()));
    column->addWidget(caption);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    rangeField_ = new QLineEdit(area);
    rangeField_->setObjectName(QStringLiteral("rangeField"));
    rangeField_->setAccessibleName(label);
    rangeField_->setPlaceholderText(hint);
    rangeField_->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    rangeField_->setStyleSheet(
        QStringLiteral("QLineEdit#rangeField { border: none; border-bottom: 1px solid %1;"
                       " padding: 6px 2px; background: transparent; }"
                       "QLineEdit#rangeField:focus { border-bottom: 2px solid %2; }")
            .arg(Palette::blueGrey300.name(), blue.name()));
    caption->setBuddy(rangeField_);
    installCharFilter(rangeField_,
                      [](const QString& text) { return keepAllowedChars(text, RangeInput::allowedChars()); });
    row->addWidget(rangeField_, 1);

    scan_ = new QPushButton(QStringLiteral("Scan"), area);
    scan_->setObjectName(QStringLiteral("scanButton"));
    scan_->setAccessibleName(QStringLiteral("Scan"));
    scan_->setCursor(Qt::PointingHandCursor);
    scan_->setAutoDefault(false);
    scan_->setStyleSheet(
        QStringLiteral("QPushButton#scanButton { border: none; border-radius: 16px; color: %1;"
                       " padding: 7px 18px; font-weight: 600; background: transparent; }"
                       "QPushButton#scanButton:hover { background: %2; }"
                       "QPushButton#scanButton:pressed { background: %3; color: %4; }")
            .arg(blue.name(), QColor(0x21, 0x96, 0xF3, 24).name(QColor::HexArgb),
                 QColor(0x21, 0x96, 0xF3, 48).name(QColor::HexArgb), blueDark.name()));
    row->addWidget(scan_, 0, Qt::AlignBottom);
    column->addLayout(row);

    rangeError_ = new FieldErrorLabel(area);
    column->addWidget(rangeError_);

    if (input_) {
        setProgramText(rangeField_, input_->state());
        rangeError_->setError(input_->fieldError()->state());
        onTextInput(rangeField_, input_, [this](const QString& text) {
            if (input_)
                input_->onInput(text);
        });
        connect(input_, &RangeInput::stateChanged, this,
                [this](const QString& text) { setProgramText(rangeField_, text); });
        connect(input_->fieldError(), &FieldError::stateChanged, this,
                [this](const std::optional<QString>& error) { rangeError_->setError(error); });
        const auto submit = [this] {
            if (input_)
                input_->submit();
        };
        connect(rangeField_, &QLineEdit::returnPressed, this, submit);
        connect(scan_, &QPushButton::clicked, this, submit);
    }
    return area;
}

QWidget* ScannerPage::buildBottomBar() {
    bottom_ = new QStackedWidget(body());
    bottom_->setObjectName(QStringLiteral("scannerBottomBar"));

    emptyBar_ = new QWidget(bottom_);
    auto* emptyRow = new QHBoxLayout(emptyBar_);
    emptyRow->setContentsMargins(20, 10, 20, 14);
    emptyRow->setSpacing(0);
    emptyHint_ = plainLabel(QStringLiteral("Scan some IPs or "), emptyBar_);
    emptyHint_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey700.name()));
    emptyImport_ = barButton(Glyphs::input, QStringLiteral("Import"), emptyBar_);
    emptyRow->addStretch(1);
    emptyRow->addWidget(emptyHint_);
    emptyRow->addWidget(emptyImport_);
    emptyRow->addStretch(1);

    listBar_ = new QWidget(bottom_);
    auto* listRow = new QHBoxLayout(listBar_);
    listRow->setContentsMargins(20, 10, 20, 14);
    listRow->setSpacing(8);
    import_ = barButton(Glyphs::input, QStringLiteral("Import"), listBar_);
    export_ = barButton(Glyphs::output, QStringLiteral("Export"), listBar_);
    selectIps_ =
        new QPushButton(Icons::icon(Glyphs::check, Qt::white, 20), QStringLiteral("Select ips"), listBar_);
    selectIps_->setObjectName(QStringLiteral("selectIpsButton"));
    selectIps_->setIconSize(QSize(20, 20));
    selectIps_->setAccessibleName(QStringLiteral("Select ips"));
    selectIps_->setCursor(Qt::PointingHandCursor);
    selectIps_->setStyleSheet(
        QStringLiteral("QPushButton#selectIpsButton { border: none; border-radius: 18px; color: white;"
                       " padding: 8px 18px 8px 12px; font-weight: 600; background: %1; }"
                       "QPushButton#selectIpsButton:hover { background: %2; }"
                       "QPushButton#selectIpsButton:pressed { background: %2; }")
            .arg(green.name(), greenDark.name()));
    listRow->addWidget(import_);
    listRow->addWidget(export_);
    listRow->addStretch(1);
    listRow->addWidget(selectIps_);

    bottom_->addWidget(emptyBar_);
    bottom_->addWidget(listBar_);

    connect(emptyImport_, &QPushButton::clicked, this, [this] { importRanges(); });
    connect(import_, &QPushButton::clicked, this, [this] { importRanges(); });
    connect(export_, &QPushButton::clicked, this, [this] { exportRanges(); });
    connect(selectIps_, &QPushButton::clicked, this, &ScannerPage::selectIps);
    return bottom_;
}

// Brings the page in line with a published state. Items and comparator go in first, because they
// settle which range stands in which row, and the cells are matched to the rows after that.
void ScannerPage::apply(const RangeListState& state) {
    model_->setItems(QList<IpRangeItem>(state.ranges.begin(), state.ranges.end()));
    table_->setComparator(state.comparator);

    QTableView* view = table_->view();
    for (int row = 0; row < model_->rowCount(); ++row) {
        // Read back from the model rather than from the state, so that the item and the index
        // below speak of the same row.
        const IpRangeItem& item = model_->items().at(row);
        for (int column = 0; column < columns_.size(); ++column) {
            const QModelIndex index = model_->index(row, column);
            auto* cell = qobject_cast<IpRangeCell*>(view->indexWidget(index));
            // A new row has no cell yet, and a cell whose range differs belongs to another row. A
            // matching cell is kept, and with it the cursor and the text being typed.
            if (!cell || cell->range() != item.first) {
                cell = columns_.at(column).cellBuilder(item, view->viewport());
                // The view takes ownership of the cell and disposes of the one it replaces.
                view->setIndexWidget(index, cell);
            }
            // Runs for reused and new cells alike; a range or description field that has the focus
            // leaves its text alone here.
            cell->sync(item.second);
        }
    }

    const bool empty = state.ranges.isEmpty();
    bottom_->setCurrentWidget(empty ? emptyBar_ : listBar_);
    // Selecting makes sense once at least one range is ticked, so the button stays hidden in a
    // list with none.
    selectIps_->setVisible(!state.checkedRanges.isEmpty());
    // Comes last, since the intrinsic widths depend on the new contents.
    layoutColumns();
}

// Sets the widths in two passes: the first lets the table size the columns that do not stretch,
// the second gives the remainder to those that do. Keys are positions among the visible columns,
// not column numbers, so with a column hidden the third visible one stretches, whichever it is.
void ScannerPage::layoutColumns() {
    const int count = static_cast<int>(table_->visibleColumns().size());
    QMap<int, OrderableTableWidth> widths{{0, OrderableTableWidth::intrinsic()},
                                          {1, OrderableTableWidth::intrinsic()},
                                          {3, OrderableTableWidth::fixed(deleteColumnWidth)}};
    // Position 2 and any beyond the fourth share what the others leave of the table's width.
    QList<int> stretching;
    // With four visible columns, position 3 already has its fixed width and position 2 alone is
    // collected.
    for (int position = stretchPosition; position < count; ++position) {
        if (!widths.contains(position))
            stretching.append(position);
    }
    for (int position : stretching)
        widths.insert(position, OrderableTableWidth::fixed(minimumStretchWidth));
    // Must precede the measuring below, because the intrinsic widths are read back from the table.
    table_->setColumnWidths(widths);
    // Fewer than three visible columns leave nothing to stretch; returning here also keeps the
    // division below from dividing by zero.
    if (stretching.isEmpty())
        return;
    int taken = 0;
    for (int position = 0; position < count; ++position) {
        if (!stretching.contains(position))
            taken += table_->columnWidthAt(position);
    }
    // If the viewport is 800 wide and positions 0, 1 and 3 take 80, 200 and 60, then 800 - 340 =
    // 460 is left for position 2.
    const int available = table_->view()->viewport()->width() - taken;
    // On a narrow page the remainder can be small or negative. The minimum then applies, and the
    // columns together are wider than the viewport.
    const int share = std::max(minimumStretchWidth, available / static_cast<int>(stretching.size()));
    for (int position : stretching)
        widths.insert(position, OrderableTableWidth::fixed(share));
    table_->setColumnWidths(widths);
}

// Just observes: the resize goes on to the base class and from there to the viewport.
bool ScannerPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_->view()->viewport() && event->type() == QEvent::Resize)
        layoutColumns();
    return Page::eventFilter(watched, event);
}

// Puts the cursor into the input field whenever the page is shown, so a range can be typed
// straight away.
void ScannerPage::showEvent(QShowEvent* event) {
    Page::showEvent(event);
    focusRangeInput();
}

void ScannerPage::focusRangeInput() {
    rangeField_->setFocus(Qt::OtherFocusReason);
}

QPushButton* ScannerPage::importButton() const {
    return showsEmptyBar() ? emptyImport_ : import_;
}

bool ScannerPage::showsEmptyBar() const {
    return bottom_->currentWidget() == emptyBar_;
}

// Searches the rows in turn for the range. The result is null when the range is not listed or the
// index holds no cell, and the typed lookups below pass that null on.
IpRangeCell* ScannerPage::cellAt(const QString& range, int column) const {
    const auto& items = model_->items();
    for (int row = 0; row < items.size(); ++row) {
        if (items.at(row).first == range)
            return qobject_cast<IpRangeCell*>(table_->view()->indexWidget(model_->index(row, column)));
    }
    return nullptr;
}

UsageCell* ScannerPage::usageCell(const QString& range) const {
    return qobject_cast<UsageCell*>(cellAt(range, usageColumn));
}

RangeCell* ScannerPage::rangeCell(const QString& range) const {
    return qobject_cast<RangeCell*>(cellAt(range, rangeColumn));
}

DescriptionCell* ScannerPage::descriptionCell(const QString& range) const {
    return qobject_cast<DescriptionCell*>(cellAt(range, descriptionColumn));
}

DeleteCell* ScannerPage::deleteCell(const QString& range) const {
    return qobject_cast<DeleteCell*>(cellAt(range, deleteColumn));
}

// In the order of the model's rows.
QStringList ScannerPage::shownRanges() const {
    QStringList ranges;
    for (const auto& item : model_->items())
        ranges.append(item.first);
    return ranges;
}

// Not a coroutine itself: it hands on the list's own task, or an empty result when there is no
// list.
QCoro::Task<std::optional<bool>> ScannerPage::importRanges() {
    if (!rangeList_)
        return nothingDone();
    return rangeList_->importRanges();
}

QCoro::Task<std::optional<bool>> ScannerPage::exportRanges() {
    if (!rangeList_)
        return nothingDone();
    return rangeList_->exportRanges();
}

// Passes no selection along: the ticks are already in the RangeList, where the usage cells put
// them, so closing the page is enough.
void ScannerPage::selectIps() {
    closePage(this);
}

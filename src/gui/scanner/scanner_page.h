#pragma once

// The scanner page: where the operator edits the list of IP ranges that discovery scans. At the
// top one input adds a range; below it the orderable table lists every range with its enable box,
// its text, its description and a delete button; at the bottom buttons import and export the list
// and go back to the main screen. Every change goes through the range list, which discovery
// follows: adding, removing, enabling or disabling a range rescans without further action.

#include "core/storage/range_list.h"
#include "core/storage/range_list_state.h"
#include "gui/component/navigation.h"
#include "gui/scanner/range_table_columns.h"

#include <QCoro/QCoroTask>
#include <QPointer>

class FieldErrorLabel;
class RangeInput;
class TaskQueue;
class OrderableTable;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The platform's open-file and save-file dialogs for the range list's import and export, opened
// without blocking over `parent`, without a file-type filter.
RangeList::FilePicker nativeRangeOpenFilePicker(QWidget* parent);
RangeList::FilePicker nativeRangeSaveFilePicker(QWidget* parent);

// The question asked before a range outside the private address blocks is enabled or imported:
// a message box opened without blocking over `parent` (window-modal), "Cancel" by default.
inline const QString publicRangeTitle = QStringLiteral("Range outside the private network");
inline const QString publicRangeScanText = QStringLiteral("Scan anyway");
inline const QString publicRangeImportText = QStringLiteral("Import anyway");
RangeList::PublicRangeConfirmer publicRangePrompt(QWidget* parent);

class ScannerPage : public Page {
    Q_OBJECT
public:
    static inline const QString label = QStringLiteral("Ip range");
    static inline const QString hint = QStringLiteral("10.0.0.0-10.0.0.255 or shortening 10.0.0.0-255");
    // Widths by visible position: the delete column's, and the least the stretching column keeps.
    static constexpr int deleteColumnWidth = 64;
    static constexpr int minimumStretchWidth = 120;
    static constexpr int rowHeight = 46;

    ScannerPage(RangeList* rangeList, RangeInput* input, TaskQueue* tasks = nullptr,
                QWidget* parent = nullptr);
    ~ScannerPage() override;

    QLineEdit* rangeField() const { return rangeField_; }
    FieldErrorLabel* rangeError() const { return rangeError_; }
    QPushButton* scanButton() const { return scan_; }
    OrderableTable* table() const { return table_; }
    // The import button of whichever bottom bar shows.
    QPushButton* importButton() const;
    QPushButton* exportButton() const { return export_; }
    QPushButton* selectIpsButton() const { return selectIps_; }
    // "Scan some IPs or ", shown with the empty list.
    QLabel* emptyHint() const { return emptyHint_; }
    bool showsEmptyBar() const;

    // The live cells of a listed range; null when it is not listed.
    UsageCell* usageCell(const QString& range) const;
    RangeCell* rangeCell(const QString& range) const;
    DescriptionCell* descriptionCell(const QString& range) const;
    DeleteCell* deleteCell(const QString& range) const;
    // The ranges in the order the table shows them.
    QStringList shownRanges() const;

    // Import and export through the list's file dialogs. Their failures reach the operator as
    // cards from the list itself; the page only hands back the outcome.
    QCoro::Task<std::optional<bool>> importRanges();
    QCoro::Task<std::optional<bool>> exportRanges();
    // Closes the page: back to the main screen.
    void selectIps();
    void focusRangeInput();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildInput();
    QWidget* buildBottomBar();
    void apply(const RangeListState& state);
    void layoutColumns();
    IpRangeCell* cellAt(const QString& range, int column) const;

    QPointer<RangeList> rangeList_;
    QPointer<RangeInput> input_;
    QList<RangeTableColumn> columns_;
    QLineEdit* rangeField_;
    FieldErrorLabel* rangeError_;
    QPushButton* scan_;
    OrderableTable* table_;
    OrderableItemsModel<IpRangeItem>* model_;
    QStackedWidget* bottom_;
    QWidget* emptyBar_;
    QWidget* listBar_;
    QLabel* emptyHint_;
    QPushButton* emptyImport_;
    QPushButton* import_;
    QPushButton* export_;
    QPushButton* selectIps_;
};

#pragma once

// The one table component of the program: a grid over an item model whose header picks the sort
// column and direction, with a configuration overlay to hide, show and reorder columns. The table
// sorts nothing itself: it shows the rows in the order its model holds them and reports the chosen
// comparator to its owner, which sorts and hands the model a new list.

#include "gui/component/orderable_table_model.h"

#include <QHash>
#include <QHeaderView>
#include <QList>
#include <QMap>
#include <QMargins>
#include <QPointer>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <optional>

class QVariantAnimation;
class OrderableTable;
class OrderableTableConfigurationOverlay;

// The display setting of one column: which description, and whether it is shown.
struct OrderableTableColumnSettings {
    int index = 0;
    bool visible = true;
    bool operator==(const OrderableTableColumnSettings&) const = default;
};
using OrderableTableSettings = QList<OrderableTableColumnSettings>;

// How wide a column is: a fixed number of pixels, or as wide as its widest cell (and its header).
struct OrderableTableWidth {
    enum class Kind { fixed, intrinsic };
    Kind kind = Kind::intrinsic;
    int pixels = 0;
    static OrderableTableWidth fixed(int pixels) { return {Kind::fixed, pixels}; }
    static OrderableTableWidth intrinsic() { return {Kind::intrinsic, 0}; }
};

// Draws each cell inside the table's cell padding; the selection still fills the whole cell.
// Plain cells (one line of text, or an icon alone) are drawn from a cache of laid-out texts: a
// refresh repaints the visible rows many times a minute, mostly with texts drawn before.
class PaddedItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit PaddedItemDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
    void setPadding(QMargins padding) { padding_ = padding; }
    QMargins padding() const { return padding_; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    struct TextKey {
        QString text;
        QFont font;
        int width = 0;
        bool operator==(const TextKey&) const = default;
        friend size_t qHash(const TextKey& key, size_t seed = 0) {
            return qHashMulti(seed, key.text, key.font, key.width);
        }
    };
    // Draws the cell without the style's general item layout; false when the cell needs it.
    bool paintPlain(QPainter* painter, const QStyleOptionViewItem& option) const;
    const QStaticText& laidOut(const QString& text, const QFont& font, int width) const;

    QMargins padding_;
    mutable QHash<TextKey, QStaticText> texts_;
};

// The header row: titles, sort arrows, and the settings button that slides in while the mouse is
// over a column's header.
class OrderableTableColumnHeader : public QHeaderView {
    Q_OBJECT
public:
    static constexpr int settingsButtonSize = 18;
    static constexpr int arrowSize = 16;
    static constexpr int hoverDelayMs = 200;
    static constexpr int hoverDurationMs = 600;

    explicit OrderableTableColumnHeader(OrderableTable* table);

    // 1.0 while the mouse is over the column's header, 0.0 otherwise.
    double hoverValue(int logical) const { return logical == hovered_ ? 1.0 : 0.0; }
    // How far the settings button of the column has come in (0 hidden, 1 upright in place).
    double settingsButtonProgress(int logical) const;
    // Where the column's settings button sits when fully shown, in header coordinates.
    QRect settingsButtonRect(int logical) const;
    // Whether the column is sortable and, if so, how it is sorted now.
    bool isSortable(int logical) const;
    bool isSortedAscending(int logical) const;
    bool isSortedDescending(int logical) const;
    // What a tap on the column's title does: asks the owner for the next ordering.
    void tapTitle(int logical);
    // The width the header needs to show the column's title, arrow and settings button.
    int headerWidthHint(int logical) const;
    // The column whose right edge is under `pos` (a drag there resizes it), or -1.
    int resizeHandleAt(const QPoint& pos) const;
    bool isResizing() const { return resizing_; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical) const override;
    QSize sizeHint() const override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Hover {
        QVariantAnimation* animation = nullptr;
        double value = 0.0; // the button's progress
    };
    void setHovered(int logical);
    void animateTo(int logical, double target);
    const void* comparatorOf(int logical, int role) const;
    QRect arrowRect(const QRect& section) const;
    QRect settingsRectIn(const QRect& section, int logical) const;

    OrderableTable* table_;
    int hovered_ = -1;
    int pressed_ = -1;
    bool resizing_ = false;
    QMap<int, Hover> hover_;
};

class OrderableTable : public QWidget {
    Q_OBJECT
public:
    using ComparatorCallback = std::function<void(const void* comparator)>;

    explicit OrderableTable(QWidget* parent = nullptr);
    ~OrderableTable() override;

    // The model: one column per cell description (see OrderableItemsModel). Resets the column
    // configuration to every column visible in description order.
    void setModel(QAbstractItemModel* model);
    QAbstractItemModel* model() const { return model_; }
    QTableView* view() const { return view_; }
    OrderableTableColumnHeader* header() const { return header_; }

    // The ordering the owner applies now; only marks the sorted column.
    void setComparator(const void* comparator);
    const void* comparator() const { return comparator_; }
    // Called with the comparator the operator picked.
    void setOnComparatorChanged(ComparatorCallback callback) { onComparatorChanged_ = std::move(callback); }
    const ComparatorCallback& onComparatorChanged() const { return onComparatorChanged_; }

    void setDefaultColumnWidth(OrderableTableWidth width);
    // Widths by position among the visible columns (0, 1, …), not by column.
    void setColumnWidths(QMap<int, OrderableTableWidth> widths);
    void setCellPadding(QMargins padding);
    void setGridColor(const QColor& color);

    // The column configuration in force; settingsChanged() on every one published.
    const OrderableTableSettings& settings() const { return settings_; }
    // Applies the configuration to the table, then announces it.
    void publishSettings(OrderableTableSettings settings);
    // The columns (description positions) shown, in display order.
    QList<int> visibleColumns() const;
    // The width now given to the column at a visible position.
    int columnWidthAt(int position) const;

    OrderableTableConfigurationOverlay* openConfigurationOverlay();
    OrderableTableConfigurationOverlay* configurationOverlay() const;

    // Titles of the columns as the overlay names them, by description position.
    QString columnTitle(int index) const;

    // Lets the operator drag the edge of a column's header to size it. A width set so is kept for
    // that column (the automatic widths leave it alone) until a double click on the edge gives the
    // column back to them.
    void setResizableByOperator(bool resizable);
    bool isResizableByOperator() const { return resizableByOperator_; }
    // The operator's widths, by description position.
    const QHash<int, int>& operatorWidths() const { return operatorWidths_; }
    void setOperatorWidths(QHash<int, int> widths);
    // A column dragged to a new width, or given back to the automatic width.
    void setOperatorWidth(int logical, std::optional<int> width);

    // Measures intrinsic widths again (after new rows); coalesced into one pass per event loop turn.
    void scheduleColumnWidths();
    // Applies widths at once.
    void updateColumnWidths();

Q_SIGNALS:
    void settingsChanged(const OrderableTableSettings& settings);
    // The operator finished sizing a column (or gave one back to the automatic width).
    void operatorWidthsChanged();

private:
    void applySettings(const OrderableTableSettings& settings);
    void noteScrollAnchor();
    void restoreScrollAnchor();
    int intrinsicWidth(int logical) const;
    // The widest a column sizes itself, in average characters: past a long pool address or model.
    static constexpr int intrinsicWidthMaxChars = 60;
    OrderableTableSettings defaultSettings() const;

    QTableView* view_;
    OrderableTableColumnHeader* header_;
    PaddedItemDelegate* delegate_;
    QAbstractItemModel* model_ = nullptr;
    const void* comparator_ = nullptr;
    ComparatorCallback onComparatorChanged_;
    OrderableTableWidth defaultWidth_ = OrderableTableWidth::fixed(120);
    QMap<int, OrderableTableWidth> columnWidths_;
    OrderableTableSettings settings_;
    QPointer<OrderableTableConfigurationOverlay> overlay_;
    bool widthsScheduled_ = false;
    QHash<int, int> appliedWidths_;
    // Automatic widths only grow: a column does not narrow and widen again as miners come and go.
    mutable QHash<int, int> grownWidths_;
    QHash<int, int> operatorWidths_;
    bool resizableByOperator_ = false;
    QList<QMetaObject::Connection> modelConnections_;
    // The top row on screen while the model changes its layout, and how far it was scrolled in.
    QPersistentModelIndex anchor_;
    int anchorOffset_ = 0;
    int anchorRows_ = 0;
};

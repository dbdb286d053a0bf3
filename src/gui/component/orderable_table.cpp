/*
 * Shows a model as a table whose order, columns and widths can be changed from the header. The
 * header does not sort: it hands a comparator pointer from the model's header data to the table's
 * callback, and the arrow changes once setComparator() is told of the new one. Column settings
 * pass through publishSettings(), which moves and hides header sections, recomputes widths and
 * then informs listeners. Widths come from the operator, a rule or the measured content, in that
 * order, and model changes trigger a queued recomputation. The delegate paints simple cells from a
 * cache of laid out texts and leaves the others to the style.
 */
#include "gui/component/orderable_table.h"

#include "gui/component/orderable_table_overlay.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

// ---- PaddedItemDelegate ----------------------------------------------------------------------

namespace {
// Texts laid out and kept for drawing; the cache starts over beyond this many.
constexpr int keptTexts = 8192;
} // namespace

// Draws the panel over the whole cell first and the content inside the padding afterwards, so
// background and selection reach the cell's edges while text and icon keep their distance.
void PaddedItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // A selected row keeps the colour its cells carry (the row colours say something).
    const QVariant foreground = index.data(Qt::ForegroundRole);
    // initStyleOption() has already put the model's foreground into the Text colour; copying it to
    // HighlightedText carries it over to selected rows. Cells without a foreground keep the normal
    // selection colour.
    if (foreground.isValid())
        opt.palette.setColor(QPalette::HighlightedText, opt.palette.color(QPalette::Text));
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    opt.rect = opt.rect.marginsRemoved(padding_);
    // Without this the style would draw a focus frame around the single current cell, although
    // rows are selected as a whole.
    opt.state &= ~QStyle::State_HasFocus;
    if (!paintPlain(painter, opt))
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

// Returns true when the cell is finished, which includes a cell with nothing to draw, and false
// when the style has to draw it.
bool PaddedItemDelegate::paintPlain(QPainter* painter, const QStyleOptionViewItem& opt) const {
    const bool hasText = opt.features & QStyleOptionViewItem::HasDisplay && !opt.text.isEmpty();
    const bool hasIcon = opt.features & QStyleOptionViewItem::HasDecoration && !opt.icon.isNull();
    // Check boxes, an icon beside text, several lines and right-to-left cells need the style's
    // full layout; the code below handles just one line of text or one icon.
    if ((opt.features & QStyleOptionViewItem::HasCheckIndicator) || (hasText && hasIcon) ||
        opt.text.contains(u'\n') || opt.direction == Qt::RightToLeft)
        return false;
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    if (hasIcon) {
        const QIcon::Mode mode = !(opt.state & QStyle::State_Enabled)   ? QIcon::Disabled
                                 : (opt.state & QStyle::State_Selected) ? QIcon::Selected
                                                                        : QIcon::Normal;
        const QRect area =
            QStyle::alignedRect(opt.direction, opt.displayAlignment, opt.decorationSize, opt.rect);
        opt.icon.paint(painter, area, opt.decorationAlignment, mode, QIcon::Off);
        return true;
    }
    if (!hasText)
        return true;
    // intrinsicWidth() reserves this same margin on both sides. If the two differ, texts are
    // elided in columns that were measured to fit them.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area = opt.rect.adjusted(margin, 0, -margin, 0);
    if (area.width() <= 0)
        return true;
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                            : QPalette::Inactive;
    // The reference points into the cache and is valid only until the next call of laidOut(),
    // which may clear or grow it.
    const QStaticText& text = laidOut(opt.text, opt.font, area.width());
    const QSizeF size = text.size();
    // Left is the default. QRect::right() is the last pixel inside, hence the + 1 below: an area
    // from 10 with width 100 has right() 109, and a text 40 wide starts at 70 and ends at the
    // edge, 110.
    qreal x = area.left();
    if (opt.displayAlignment & Qt::AlignHCenter)
        x += (area.width() - size.width()) / 2;
    else if (opt.displayAlignment & Qt::AlignRight)
        x = area.right() + 1 - size.width();
    qreal y = area.top() + (area.height() - size.height()) / 2;
    if (opt.displayAlignment & Qt::AlignTop)
        y = area.top();
    else if (opt.displayAlignment & Qt::AlignBottom)
        y = area.bottom() + 1 - size.height();
    painter->save();
    // Intersecting keeps the clip the view has already set; replacing it could let a cell paint
    // outside the region being redrawn.
    painter->setClipRect(opt.rect, Qt::IntersectClip);
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                : QPalette::Text));
    painter->drawStaticText(QPointF(x, y), text);
    painter->restore();
    return true;
}

// Laying out and eliding text is the costly part of painting a cell, so the result is kept by
// text, font and width. The same text in two columns of different width takes two entries, and a
// column being dragged adds new ones for each width painted.
const QStaticText& PaddedItemDelegate::laidOut(const QString& text, const QFont& font, int width) const {
    TextKey key{text, font, width};
    if (const auto found = texts_.constFind(key); found != texts_.cend())
        return *found;
    // Clearing happens before the insertion, so the reference returned below always belongs to an
    // entry that is still there.
    if (texts_.size() >= keptTexts)
        texts_.clear();
    const QFontMetrics metrics(font);
    QStaticText laid(metrics.horizontalAdvance(text) > width ? metrics.elidedText(text, Qt::ElideRight, width)
                                                             : text);
    // By default QStaticText detects markup by itself; cell texts must appear literally even if
    // they look like HTML.
    laid.setTextFormat(Qt::PlainText);
    // The layout is prepared for this font, so the painter must be set to the same font before
    // drawing, as paintPlain() does.
    laid.prepare(QTransform(), font);
    return *texts_.insert(std::move(key), std::move(laid));
}

// Adds back what paint() takes off, so the content still gets the size the base class asked for.
QSize PaddedItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QStyledItemDelegate::sizeHint(option, index).grownBy(padding_);
}

// ---- OrderableTableColumnHeader --------------------------------------------------------------

namespace {
constexpr int titleInset = 8;
constexpr int edgeInset = 4;
constexpr int headerHeight = 34;
// The settings button turns this much of a full turn while it slides in.
constexpr double settingsTurns = 0.8;
} // namespace

OrderableTableColumnHeader::OrderableTableColumnHeader(OrderableTable* table)
    : QHeaderView(Qt::Horizontal, table), table_(table) {
    // With clickable sections off, the base class does not turn mouse clicks into sectionClicked.
    // The handlers below find the taps themselves, and one click is not counted twice.
    setSectionsClickable(false);
    setSectionsMovable(false);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Fixed);
    setStretchLastSection(true);
    // The hover effect needs move events while no button is held, which arrive only with tracking
    // on.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Assistive technology may press a header cell; treat it as a tap on the title.
    connect(this, &QHeaderView::sectionClicked, this, [this](int logical) { tapTitle(logical); });
}

QSize OrderableTableColumnHeader::sizeHint() const {
    QSize hint = QHeaderView::sizeHint();
    // The height grows with large fonts: a font 16 high keeps the minimum of 34, one 24 high gives
    // 38.
    hint.setHeight(std::max(headerHeight, fontMetrics().height() + 14));
    return hint;
}

// The model passes its comparators as integers in the header data. They are compared and handed on
// by address alone and never called here; a column without one yields null.
const void* OrderableTableColumnHeader::comparatorOf(int logical, int role) const {
    if (!model())
        return nullptr;
    return reinterpret_cast<const void*>(
        model()->headerData(logical, Qt::Horizontal, role).value<quintptr>());
}

// Sorting needs somebody to carry it out and both directions, because tapTitle() alternates
// between them.
bool OrderableTableColumnHeader::isSortable(int logical) const {
    return table_->onComparatorChanged() && comparatorOf(logical, OrderableTableRole::ascComparator) &&
           comparatorOf(logical, OrderableTableRole::descComparator);
}

bool OrderableTableColumnHeader::isSortedAscending(int logical) const {
    const void* current = table_->comparator();
    // The null test matters: in an unsorted table a column without comparators would otherwise
    // match null with null and show an arrow.
    return current && current == comparatorOf(logical, OrderableTableRole::ascComparator);
}

bool OrderableTableColumnHeader::isSortedDescending(int logical) const {
    const void* current = table_->comparator();
    return current && current == comparatorOf(logical, OrderableTableRole::descComparator);
}

void OrderableTableColumnHeader::tapTitle(int logical) {
    // Assistive technology can reach this without the tests of the mouse handlers, so the index is
    // checked here too.
    if (logical < 0 || !isSortable(logical))
        return;
    // Ascending first; after that the taps alternate. There is no way back to unsorted.
    const void* next = isSortedAscending(logical) ? comparatorOf(logical, OrderableTableRole::descComparator)
                                                  : comparatorOf(logical, OrderableTableRole::ascComparator);
    // Nothing changes in the header yet; the arrow follows when the receiver calls setComparator()
    // with the pointer.
    table_->onComparatorChanged()(next);
}

QRect OrderableTableColumnHeader::arrowRect(const QRect& section) const {
    return QRect(section.right() - edgeInset - arrowSize, section.center().y() - arrowSize / 2, arrowSize,
                 arrowSize);
}

QRect OrderableTableColumnHeader::settingsRectIn(const QRect& section, int logical) const {
    const bool arrow = isSortedAscending(logical) || isSortedDescending(logical);
    // In the sorted column the button stands to the left of the arrow, elsewhere it takes the
    // right edge itself.
    const int right = arrow ? arrowRect(section).left() - 2 : section.right() - edgeInset;
    return QRect(right - settingsButtonSize + 1, section.center().y() - settingsButtonSize / 2,
                 settingsButtonSize, settingsButtonSize);
}

QRect OrderableTableColumnHeader::settingsButtonRect(int logical) const {
    // Uses viewport coordinates, like the mouse positions and the rectangle paintSection()
    // receives, so the button is hit where it is drawn.
    const QRect section(sectionViewportPosition(logical), 0, sectionSize(logical), viewport()->height());
    return settingsRectIn(section, logical);
}

double OrderableTableColumnHeader::settingsButtonProgress(int logical) const {
    const auto it = hover_.constFind(logical);
    // Columns never hovered have no entry and count as 0; looking them up does not create one.
    return it == hover_.constEnd() ? 0.0 : it->value;
}

// Measures in the same heavier font that paintSection() uses. intrinsicWidth() takes this as the
// lower limit for a column sized by its content.
int OrderableTableColumnHeader::headerWidthHint(int logical) const {
    QFont font = this->font();
    font.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(font);
    const QString title =
        model() ? model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
    // Room for the title, the arrow and the settings button side by side, so neither covers the title.
    return titleInset + metrics.horizontalAdvance(title) + 6 + settingsButtonSize + 2 + arrowSize +
           edgeInset + 1;
}

// Returns the logical index of the column whose right edge is near the position, or -1. Hidden
// columns are left out because their edge coincides with that of a neighbour.
int OrderableTableColumnHeader::resizeHandleAt(const QPoint& pos) const {
    if (!table_->isResizableByOperator())
        return -1;
    const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    // The last shown column stretches to the edge of the table: it has no edge to drag.
    int lastShown = -1;
    for (int visual = count() - 1; visual >= 0 && lastShown < 0; --visual) {
        if (!isSectionHidden(logicalIndex(visual)))
            lastShown = logicalIndex(visual);
    }
    for (int visual = 0; visual < count(); ++visual) {
        const int logical = logicalIndex(visual);
        if (isSectionHidden(logical) || logical == lastShown)
            continue;
        const int right = sectionViewportPosition(logical) + sectionSize(logical);
        // With a grip of 4 an edge at 120 answers from 116 to 124. Where two such zones overlap,
        // the column further left wins.
        if (std::abs(pos.x() - right) <= grip)
            return logical;
    }
    return -1;
}

void OrderableTableColumnHeader::paintSection(QPainter* painter, const QRect& rect, int logical) const {
    if (!rect.isValid())
        return;
    painter->fillRect(rect, Palette::blueGrey50);
    painter->setPen(Palette::blueGrey100);
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());

    const bool ascending = isSortedAscending(logical);
    const bool descending = isSortedDescending(logical);
    const double progress = settingsButtonProgress(logical);

    QFont font = this->font();
    font.setWeight(QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(Palette::blueGrey700);
    const QString title = model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
    int titleRight = rect.right() - edgeInset;
    if (ascending || descending)
        titleRight = arrowRect(rect).left() - 2;
    // The title gives up the button's full place as soon as the button begins to appear, so the
    // two never overlap during the slide.
    if (progress > 0.0)
        titleRight = std::min(titleRight, settingsRectIn(rect, logical).left() - 2);
    // In a very narrow section the limits can cross; the width is then held at 0 instead of
    // turning negative.
    const QRect titleRect(rect.left() + titleInset, rect.top(),
                          std::max(0, titleRight - rect.left() - titleInset), rect.height());
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(title, Qt::ElideRight, titleRect.width()));

    if (ascending || descending) {
        painter->setFont(Icons::font(arrowSize));
        painter->drawText(arrowRect(rect), Qt::AlignCenter,
                          QString(QChar(ascending ? Icons::arrowUpward : Icons::arrowDownward)));
    }

    if (progress > 0.0) {
        // Slides in from the right edge while turning back to upright.
        const QRect target = settingsRectIn(rect, logical);
        // The travel is the distance that puts the button just outside the section at progress 0.
        // With the right edge at 199 and the target's left at 170 it is 30, so at progress 0.5 the
        // button is 15 pixels short of its place.
        const double travel = rect.right() + 1 - target.left();
        const QPointF center(target.center().x() + 0.5 + (1.0 - progress) * travel,
                             target.center().y() + 0.5);
        // The clip hides the part of the button that is still beyond the edge, which would
        // otherwise cover the next section.
        painter->setClipRect(rect);
        painter->setRenderHint(QPainter::Antialiasing);
        // Moving and turning the painter shifts all later coordinates, so this part has to come
        // after the title and the arrow.
        painter->translate(center);
        // Starts at -288 degrees, passes -144 halfway and ends upright at 0.
        painter->rotate(-360.0 * settingsTurns * (1.0 - progress));
        // Fully opaque from two thirds of the way on.
        painter->setOpacity(std::clamp(progress * 1.5, 0.0, 1.0));
        painter->setFont(Icons::font(settingsButtonSize));
        painter->setPen(Palette::blueGrey600);
        painter->drawText(QRectF(-settingsButtonSize / 2.0, -settingsButtonSize / 2.0, settingsButtonSize,
                                 settingsButtonSize),
                          Qt::AlignCenter, QString(QChar(Icons::settings)));
    }
}

void OrderableTableColumnHeader::setHovered(int logical) {
    // Mouse moves inside one section end here, so they do not restart its animation and its delay.
    if (logical == hovered_)
        return;
    const int previous = hovered_;
    hovered_ = logical;
    if (previous >= 0)
        animateTo(previous, 0.0);
    if (logical >= 0)
        animateTo(logical, 1.0);
}

// Moves a column's hover progress to the target, beginning wherever an interrupted animation left
// it, so a quick change of direction shows no jump.
void OrderableTableColumnHeader::animateTo(int logical, double target) {
    Hover& hover = hover_[logical];
    if (hover.animation) {
        hover.animation->stop();
        hover.animation->deleteLater();
        hover.animation = nullptr;
    }
    const double from = hover.value;
    // Leaving a column during its delay ends here: the value is still 0, the pending animation has
    // been stopped and the button never appears.
    if (from == target)
        return;
    auto* animation = new QVariantAnimation(this);
    // The moving part shrinks with the distance left, while the delay is added in full each time.
    const int moving = static_cast<int>(std::lround(hoverDurationMs * std::abs(target - from)));
    const int total = hoverDelayMs + moving;
    animation->setDuration(total);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // One animation covers both the wait and the movement. With a delay of 100 ms in a total of
    // 400 the share is 0.25: t stays 0 up to there, and a raw value of 0.625 gives t = 0.5.
    const double delayShare = static_cast<double>(hoverDelayMs) / total;
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this, logical, from, target, delayShare](const QVariant& v) {
                const double t = std::clamp((v.toDouble() - delayShare) / (1.0 - delayShare), 0.0, 1.0);
                static const QEasingCurve easing(QEasingCurve::InOutCubic);
                hover_[logical].value = from + (target - from) * easing.valueForProgress(t);
                viewport()->update();
            });
    connect(animation, &QVariantAnimation::finished, this, [this, logical, target, animation] {
        Hover& h = hover_[logical];
        // Sets the exact target, so a later comparison of from and target can rely on equality.
        h.value = target;
        if (h.animation == animation)
            h.animation = nullptr;
        animation->deleteLater();
        viewport()->update();
    });
    hover.animation = animation;
    animation->start();
}

void OrderableTableColumnHeader::mouseMoveEvent(QMouseEvent* event) {
    // During a drag the base class needs each move to follow the edge, even when the pointer has
    // left the grip area.
    if (resizing_) {
        QHeaderView::mouseMoveEvent(event);
        return;
    }
    // The edge takes precedence over the section: the hover ends, and the settings button slides
    // away from under the pointer.
    if (resizeHandleAt(event->position().toPoint()) >= 0) {
        setHovered(-1);
        viewport()->setCursor(Qt::SplitHCursor);
        event->accept();
        return;
    }
    const int logical = logicalIndexAt(event->position().toPoint());
    setHovered(logical);
    // The button counts as present once it is more than half way in. Releasing the mouse and the
    // tooltip use the same limit, so the cursor promises what a click does.
    const bool onButton = logical >= 0 && settingsButtonProgress(logical) > 0.5 &&
                          settingsButtonRect(logical).contains(event->position().toPoint());
    viewport()->setCursor(onButton || (logical >= 0 && isSortable(logical)) ? Qt::PointingHandCursor
                                                                            : Qt::ArrowCursor);
    event->accept();
}

void OrderableTableColumnHeader::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && resizeHandleAt(event->position().toPoint()) >= 0) {
        // The header's own interactive resizing drags the edge.
        resizing_ = true;
        // No section is marked as pressed, so a drag cannot end as a tap that sorts.
        pressed_ = -1;
        QHeaderView::mousePressEvent(event);
        return;
    }
    pressed_ = event->button() == Qt::LeftButton ? logicalIndexAt(event->position().toPoint()) : -1;
    event->accept();
}

void OrderableTableColumnHeader::mouseReleaseEvent(QMouseEvent* event) {
    if (resizing_) {
        // The flag stays set until the base class has finished with the release, and the signal
        // goes out once per drag instead of for each width passed on the way.
        QHeaderView::mouseReleaseEvent(event);
        resizing_ = false;
        Q_EMIT table_->operatorWidthsChanged();
        return;
    }
    const QPoint pos = event->position().toPoint();
    const int logical = logicalIndexAt(pos);
    // Cleared before any return below, so a press is used for one release at most.
    const int pressed = std::exchange(pressed_, -1);
    event->accept();
    // As with a button, a press in one section and a release in another does nothing.
    if (event->button() != Qt::LeftButton || logical < 0 || logical != pressed)
        return;
    // The button lies inside the section, so it is tested before the tap on the title.
    if (settingsButtonProgress(logical) > 0.5 && settingsButtonRect(logical).contains(pos)) {
        table_->openConfigurationOverlay();
        return;
    }
    tapTitle(logical);
}

void OrderableTableColumnHeader::mouseDoubleClickEvent(QMouseEvent* event) {
    if (const int logical = resizeHandleAt(event->position().toPoint()); logical >= 0) {
        // Back to the automatic width (instead of measuring every row, as the header would).
        table_->setOperatorWidth(logical, std::nullopt);
        event->accept();
        return;
    }
    // A double click is two taps; the second press starts a new tap.
    mousePressEvent(event);
}

void OrderableTableColumnHeader::leaveEvent(QEvent* event) {
    setHovered(-1);
    QHeaderView::leaveEvent(event);
}

void OrderableTableColumnHeader::contextMenuEvent(QContextMenuEvent* event) {
    const int logical = logicalIndexAt(event->pos());
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A column that cannot be sorted still gets the menu, with the configuration entry alone.
    if (logical >= 0 && isSortable(logical)) {
        const auto* asc = comparatorOf(logical, OrderableTableRole::ascComparator);
        const auto* desc = comparatorOf(logical, OrderableTableRole::descComparator);
        // The menu stays open after this function has returned, so its actions check that the
        // table and its callback are still there.
        QPointer<OrderableTable> table = table_;
        menu->addAction(Icons::icon(Icons::arrowUpward, Palette::blueGrey700, 16), tr("Sort ascending"), this,
                        [table, asc] {
                            if (table && table->onComparatorChanged())
                                table->onComparatorChanged()(asc);
                        });
        menu->addAction(Icons::icon(Icons::arrowDownward, Palette::blueGrey700, 16), tr("Sort descending"),
                        this, [table, desc] {
                            if (table && table->onComparatorChanged())
                                table->onComparatorChanged()(desc);
                        });
        menu->addSeparator();
    }
    menu->addAction(Icons::icon(Icons::settings, Palette::blueGrey700, 16), tr("Configure columns…"), table_,
                    [this] { table_->openConfigurationOverlay(); });
    menu->popup(event->globalPos());
    event->accept();
}

// The tooltip belongs to the settings button alone, and the button is painted rather than a
// widget, so its area is tested by hand. Everything else goes to the base class.
bool OrderableTableColumnHeader::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int logical = logicalIndexAt(help->pos());
        if (logical >= 0 && settingsButtonProgress(logical) > 0.5 &&
            settingsButtonRect(logical).contains(help->pos())) {
            QToolTip::showText(help->globalPos(), tr("Configure columns"), this);
            return true;
        }
    }
    return QHeaderView::viewportEvent(event);
}

// ---- OrderableTable ----------------------------------------------------------------------------

OrderableTable::OrderableTable(QWidget* parent) : QWidget(parent) {
    view_ = new QTableView(this);
    header_ = new OrderableTableColumnHeader(this);
    view_->setHorizontalHeader(header_);
    delegate_ = new PaddedItemDelegate(view_);
    view_->setItemDelegate(delegate_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setWordWrap(false);
    view_->setTextElideMode(Qt::ElideRight);
    view_->setShowGrid(true);
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setCornerButtonEnabled(false);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // All rows share one fixed height derived from the font, so no row has to be measured: a font
    // 16 high gives 28.
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 12);
    view_->setProperty("gridColor", Palette::blueGrey100);
    view_->setAccessibleName(tr("Table"));
    // The view's own corner button (select all) is a control too.
    if (auto* corner = view_->findChild<QAbstractButton*>())
        corner->setAccessibleName(tr("Select all"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // The signal also fires when updateColumnWidths() sets a size. Only changes during a drag are
    // kept as the operator's, otherwise each automatic width would become a permanent choice.
    connect(header_, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        if (header_->isResizing())
            operatorWidths_.insert(logical, size);
    });
}

// Both halves are needed: the flag lets resizeHandleAt() find edges, and the interactive mode lets
// the base class drag them.
void OrderableTable::setResizableByOperator(bool resizable) {
    resizableByOperator_ = resizable;
    header_->setSectionResizeMode(resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
}

// Replaces all chosen widths, keyed by logical column. Unlike setOperatorWidth() it emits no
// signal, so restoring stored widths does not report them as a new choice.
void OrderableTable::setOperatorWidths(QHash<int, int> widths) {
    operatorWidths_ = std::move(widths);
    appliedWidths_.clear();
    updateColumnWidths();
}

void OrderableTable::setOperatorWidth(int logical, std::optional<int> width) {
    if (width)
        operatorWidths_.insert(logical, *width);
    else
        operatorWidths_.remove(logical);
    // The last column is compared with the width noted for it, not with its real size; forgetting
    // the notes makes it be set again.
    appliedWidths_.clear();
    updateColumnWidths();
    Q_EMIT operatorWidthsChanged();
}

// The members are destroyed before the QObject base would drop the connections, so a model that
// outlives the table is cut off first.
OrderableTable::~OrderableTable() {
    for (const auto& connection : modelConnections_)
        disconnect(connection);
}

void OrderableTable::setModel(QAbstractItemModel* model) {
    for (const auto& connection : modelConnections_)
        disconnect(connection);
    modelConnections_.clear();
    model_ = model;
    // These widths were measured on the previous model's texts and would otherwise hold the new
    // columns open.
    grownWidths_.clear();
    // The view connects to the model before the table does, and slots run in the order of
    // connection. By the time restoreScrollAnchor() runs, the view has already heard of the new
    // layout.
    view_->setModel(model);
    if (model) {
        const auto schedule = [this] { scheduleColumnWidths(); };
        modelConnections_ = {
            connect(model, &QAbstractItemModel::modelReset, this, schedule),
            connect(model, &QAbstractItemModel::rowsInserted, this, schedule),
            connect(model, &QAbstractItemModel::rowsRemoved, this, schedule),
            connect(model, &QAbstractItemModel::dataChanged, this, schedule),
            connect(model, &QAbstractItemModel::layoutChanged, this, schedule),
            connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { noteScrollAnchor(); }),
            connect(model, &QAbstractItemModel::layoutChanged, this, [this] { restoreScrollAnchor(); }),
        };
    }
    // A new model starts with its default order and visibility; settings meant for an earlier one
    // must be published after this call.
    publishSettings(defaultSettings());
}

// Remembers the row at the top of the viewport before the model rearranges itself. The persistent
// index follows that row to its new place, or becomes invalid if the row goes away.
void OrderableTable::noteScrollAnchor() {
    anchorRows_ = model_ ? model_->rowCount() : 0;
    const int top = view_->rowAt(0);
    anchor_ = top >= 0 ? QPersistentModelIndex(model_->index(top, 0)) : QPersistentModelIndex();
    // The offset is 0 or negative: a row with its first 10 pixels scrolled out of view gives -10.
    anchorOffset_ = top >= 0 ? view_->verticalHeader()->sectionViewportPosition(top) : 0;
}

void OrderableTable::restoreScrollAnchor() {
    // Rows that came or went (a search, miners replaced): the miner at the top stays where it was
    // on screen. A new order of the same rows keeps the scroll position instead.
    const QPersistentModelIndex anchor = std::exchange(anchor_, {});
    if (!model_ || model_->rowCount() == anchorRows_)
        return;
    // The scroll range follows the new row count at once instead of at the next layout pass.
    view_->doItemsLayout();
    // If the noted row now begins at 140 and its offset was -10, the bar goes to 150 and the same
    // 10 pixels are cut off again. If that row is gone, the current one is brought into view, if
    // there is one.
    if (anchor.isValid())
        view_->verticalScrollBar()->setValue(view_->verticalHeader()->sectionPosition(anchor.row()) -
                                             anchorOffset_);
    else if (const QModelIndex current = view_->currentIndex(); current.isValid())
        view_->scrollTo(current);
}

OrderableTableSettings OrderableTable::defaultSettings() const {
    OrderableTableSettings settings;
    const int columns = model_ ? model_->columnCount() : 0;
    // Columns come in model order. One that does not answer the role yields false and is therefore
    // visible.
    for (int i = 0; i < columns; ++i)
        settings.append(
            {i, !model_->headerData(i, Qt::Horizontal, OrderableTableRole::hiddenByDefault).toBool()});
    return settings;
}

// Only records the order and repaints the arrow. It does not invoke the callback, so the
// callback's receiver can call it without starting a loop.
void OrderableTable::setComparator(const void* comparator) {
    if (comparator_ == comparator)
        return;
    comparator_ = comparator;
    header_->viewport()->update();
}

void OrderableTable::setDefaultColumnWidth(OrderableTableWidth width) {
    defaultWidth_ = width;
    updateColumnWidths();
}

// These rules are keyed by the position among the visible columns, not by logical column as the
// operator's widths are: hiding the first column moves every later one to another rule.
void OrderableTable::setColumnWidths(QMap<int, OrderableTableWidth> widths) {
    columnWidths_ = std::move(widths);
    updateColumnWidths();
}

void OrderableTable::setCellPadding(QMargins padding) {
    delegate_->setPadding(padding);
    // Recorded widths contain the old padding and never shrink by themselves, so a smaller padding
    // would show no effect without this.
    grownWidths_.clear();
    view_->viewport()->update();
    updateColumnWidths();
}

void OrderableTable::setGridColor(const QColor& color) {
    view_->setProperty("gridColor", color);
    view_->viewport()->update();
}

void OrderableTable::publishSettings(OrderableTableSettings settings) {
    // Stored before they are applied, because applySettings() calls visibleColumns(), which needs
    // the new state.
    settings_ = settings;
    // The table applies them first; every listener gets this copy even if one publishes again.
    applySettings(settings);
    Q_EMIT settingsChanged(settings);
}

// Returns logical indexes in display order. Entries that name a column the model does not have are
// passed over, so settings kept from a wider model do no harm.
QList<int> OrderableTable::visibleColumns() const {
    QList<int> columns;
    const int count = model_ ? model_->columnCount() : 0;
    for (const auto& entry : settings()) {
        if (entry.visible && entry.index >= 0 && entry.index < count)
            columns.append(entry.index);
    }
    return columns;
}

QString OrderableTable::columnTitle(int index) const {
    return model_ ? model_->headerData(index, Qt::Horizontal, OrderableTableRole::columnTitle).toString()
                  : QString();
}

void OrderableTable::applySettings(const OrderableTableSettings& settings) {
    if (!model_)
        return;
    const int count = model_->columnCount();
    int position = 0;
    // Sections are put in place from left to right. For the order 2, 0, 1 moving section 2 to the
    // front already yields the whole order, and the next two need no move.
    for (const auto& entry : settings) {
        if (entry.index < 0 || entry.index >= count)
            continue;
        // Looked up afresh for each entry, since every move shifts the sections in between.
        const int visual = header_->visualIndex(entry.index);
        if (visual != position)
            header_->moveSection(visual, position);
        // Hidden columns also take a position, so they come back in their place when shown again.
        header_->setSectionHidden(entry.index, !entry.visible);
        ++position;
    }
    header_->setVisible(!visibleColumns().isEmpty());
    appliedWidths_.clear();
    updateColumnWidths();
}

// The operator's width comes first, then the rule for this position, then the default rule. A
// fixed rule gives its pixels, any other kind measures the content; a position out of range gives
// 0.
int OrderableTable::columnWidthAt(int position) const {
    const auto columns = visibleColumns();
    if (position < 0 || position >= columns.size())
        return 0;
    if (const auto chosen = operatorWidths_.constFind(columns.at(position)); chosen != operatorWidths_.cend())
        return *chosen;
    const OrderableTableWidth rule = columnWidths_.value(position, defaultWidth_);
    return rule.kind == OrderableTableWidth::Kind::fixed ? rule.pixels : intrinsicWidth(columns.at(position));
}

int OrderableTable::intrinsicWidth(int logical) const {
    if (!model_)
        return 0;
    const QFontMetrics metrics(view_->font());
    int widest = 0;
    const QVariant hint = model_->headerData(logical, Qt::Horizontal, OrderableTableRole::widestTexts);
    const int rows = model_->rowCount();
    // When the model names its widest texts, only those are measured and the rows are not read,
    // which keeps the cost independent of the table's length.
    if (hint.isValid()) {
        for (const auto& text : hint.toStringList())
            widest = std::max(widest, metrics.horizontalAdvance(text));
    } else {
        // Without hints a long table is measured on its first rows only.
        const int measured = std::min(rows, 2000);
        for (int row = 0; row < measured; ++row)
            widest =
                std::max(widest, metrics.horizontalAdvance(model_->index(row, logical).data().toString()));
    }
    // A text from a device may be of any length: a column grows to what real texts need and no
    // further, so one miner cannot push every other column out of sight. Longer texts are elided;
    // the operator can still drag the column wider.
    widest = std::min(widest, metrics.averageCharWidth() * intrinsicWidthMaxChars);
    int icon = 0;
    // The first row stands for the whole column: if it has no icon, no room is set aside for one.
    // The gap of 4 pixels is added only when there is text beside it.
    if (rows > 0 && model_->index(0, logical).data(Qt::DecorationRole).isValid()) {
        const int iconSize = view_->iconSize().isValid()
                                 ? view_->iconSize().width()
                                 : view_->style()->pixelMetric(QStyle::PM_SmallIconSize);
        icon = iconSize + (widest > 0 ? 4 : 0);
    }
    const int textMargin = view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1;
    // A text of 60 pixels without an icon, with a margin of 3 and padding of 8 on each side, needs
    // 60 + 6 + 16 + 1 + 4 = 87.
    const QMargins padding = delegate_->padding();
    // The grid line takes one pixel of the cell; a few more keep rounding from eliding the text.
    const int cell = widest + icon + 2 * textMargin + padding.left() + padding.right() + 1 + 4;
    // The width only grows: a column that once needed 87 keeps it when its texts later need 70, so
    // live updates do not make the columns jump. setModel() and setCellPadding() start over.
    int& grown = grownWidths_[logical];
    grown = std::max({grown, cell, header_->headerWidthHint(logical)});
    return grown;
}

// A burst of model signals leads to one measurement, which runs when control is back in the event
// loop. The call is bound to the table and is dropped if the table is destroyed first.
void OrderableTable::scheduleColumnWidths() {
    if (widthsScheduled_)
        return;
    widthsScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the update, so a change reported while it runs can schedule another
            // one.
            widthsScheduled_ = false;
            updateColumnWidths();
        },
        Qt::QueuedConnection);
}

void OrderableTable::updateColumnWidths() {
    const auto columns = visibleColumns();
    for (int position = 0; position < columns.size(); ++position) {
        const int logical = columns.at(position);
        const int width = columnWidthAt(position);
        // The last column stretches, so its size can differ from the width it was given.
        const bool last = position == columns.size() - 1;
        // Other columns are compared with their real size, so a section that was resized by any
        // means is set right again. The stretched last one would look wrong on each pass and be
        // resized for nothing.
        if (last ? appliedWidths_.value(logical, -1) != width : header_->sectionSize(logical) != width) {
            appliedWidths_.insert(logical, width);
            header_->resizeSection(logical, width);
        }
    }
}

OrderableTableConfigurationOverlay* OrderableTable::configurationOverlay() const {
    return overlay_.data();
}

OrderableTableConfigurationOverlay* OrderableTable::openConfigurationOverlay() {
    // There is at most one overlay; asking again returns the open one. Once it has closed, the
    // next call builds a new one.
    if (overlay_)
        return overlay_;
    overlay_ = new OrderableTableConfigurationOverlay(this, window());
    // A closed overlay is gone for the table at once, even before it is deleted.
    connect(overlay_, &OrderableTableConfigurationOverlay::closed, this, [this] { overlay_ = nullptr; });
    overlay_->show();
    overlay_->raise();
    return overlay_;
}

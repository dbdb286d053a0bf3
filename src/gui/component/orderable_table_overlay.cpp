/*
 * Shows a table's column settings as rows that can be toggled, dragged or moved with Alt and the
 * arrow keys. An edit leaves settings_ alone: it changes a copy and hands it to publish, and
 * rebuild then makes fresh rows from the list that arrives through the table's settingsChanged, or
 * directly when there is no table. Mouse and key events of the rows come in through eventFilter,
 * which maps the watched widget to a position and drives startDrag, moveDrag and finishDrag. rows_
 * and settings_ share their positions, so rebuild replaces both together.
 */
#include "gui/component/orderable_table_overlay.h"

#include "gui/component/plain_label.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Top and bottom margin of a row at rest; setTarget adds the drop gap to the top one and later
// returns to this value.
constexpr int rowPadding = 6;

// The cast holds because rebuild gives each row a QHBoxLayout; a row with another layout type
// would break it.
QHBoxLayout* rowLayoutOf(QWidget* row) {
    return static_cast<QHBoxLayout*>(row->layout());
}
} // namespace

OrderableTableConfigurationOverlay::OrderableTableConfigurationOverlay(OrderableTable* table, QWidget* window)
    : QWidget(window), table_(table), window_(window) {
    setObjectName(QStringLiteral("orderableTableConfigurationOverlay"));
    setAttribute(Qt::WA_StyledBackground, false);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Column configuration"));

    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("orderableTableConfigurationCard"));
    // Without this, a press on the card would travel up to mousePressEvent of the overlay.
    card_->setAttribute(Qt::WA_NoMousePropagation);
    card_->setStyleSheet(
        QStringLiteral("#orderableTableConfigurationCard { background: white; border-radius: 12px; }"
                       "QFrame#configurationRow { border-radius: 6px; }"
                       "QFrame#configurationRow:hover { background: %1; }")
            .arg(Palette::blueGrey50.name()));
    auto* shadow = new QGraphicsDropShadowEffect(card_);
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    card_->setGraphicsEffect(shadow);

    auto* cardLayout = new QVBoxLayout(card_);
    cardLayout->setContentsMargins(20, 18, 20, 14);
    cardLayout->setSpacing(10);
    auto* headlineLabel = plainLabel(headline, card_);
    QFont headlineFont = headlineLabel->font();
    headlineFont.setPointSizeF(headlineFont.pointSizeF() * 1.1);
    headlineFont.setWeight(QFont::DemiBold);
    headlineLabel->setFont(headlineFont);
    headlineLabel->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey800.name()));
    cardLayout->addWidget(headlineLabel);

    list_ = new QWidget(card_);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    cardLayout->addWidget(list_);

    closeButton_ = new QPushButton(Icons::icon(Icons::close, Palette::blueGrey700, 18), tr("Close"), card_);
    closeButton_->setAutoDefault(false);
    connect(closeButton_, &QPushButton::clicked, this, &OrderableTableConfigurationOverlay::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(closeButton_);
    cardLayout->addLayout(buttons);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(card_, 0, 0, Qt::AlignCenter);

    // A child widget does not resize with its parent by itself, so the window's Resize events are
    // watched in eventFilter.
    window_->installEventFilter(this);
    followWindow();

    const OrderableTableSettings initial = table_ ? table_->settings() : OrderableTableSettings{};
    rebuild(initial);
    if (table_)
        tableSettings_ = connect(table_, &OrderableTable::settingsChanged, this,
                                 &OrderableTableConfigurationOverlay::rebuild);
    // Takes the keyboard focus so that Escape works before anything in the card is clicked.
    setFocus();
}

OrderableTableConfigurationOverlay::~OrderableTableConfigurationOverlay() {
    disconnect(tableSettings_);
    if (window_)
        window_->removeEventFilter(this);
}

OrderableTableSettings OrderableTableConfigurationOverlay::dropped(OrderableTableSettings settings,
                                                                   int dragged, int target) {
    if (dragged < 0 || dragged >= settings.size() || target < 0 || target >= settings.size() ||
        dragged == target)
        return settings;
    const auto entry = settings.takeAt(dragged);
    // Taking the entry out shifts later ones up by one, hence target - 1 when moving down. With A
    // B C D, dragging 0 onto 2 leaves B C D and inserts at 1: B A C D. Dragging 3 onto 1 inserts
    // at 1: A D B C. Dropping an entry on the one right below it changes nothing.
    settings.insert(target < dragged ? target : target - 1, entry);
    return settings;
}

// Null for a position outside the list, since QList::value then yields a null row.
QCheckBox* OrderableTableConfigurationOverlay::checkBox(int position) const {
    QWidget* row = rows_.value(position);
    return row ? row->findChild<QCheckBox*>() : nullptr;
}

QString OrderableTableConfigurationOverlay::rowTitle(int position) const {
    QWidget* row = rows_.value(position);
    auto* label = row ? row->findChild<QLabel*>(QStringLiteral("title")) : nullptr;
    return label ? label->text() : QString();
}

void OrderableTableConfigurationOverlay::drop(int dragged, int target) {
    publish(dropped(settings_, dragged, target));
}

// settings_ is not updated here: with a table, the rows follow once settingsChanged calls rebuild.
void OrderableTableConfigurationOverlay::publish(OrderableTableSettings settings) {
    if (table_)
        table_->publishSettings(std::move(settings));
    else
        rebuild(settings);
}

// Cancels a running drag without dropping, then cuts the table connection so that no rebuild runs
// on the hidden overlay. Deletion is deferred because the call can come from the overlay's own
// close button or event handlers, which are still on the stack.
void OrderableTableConfigurationOverlay::close() {
    if (dragging_)
        finishDrag(false);
    disconnect(tableSettings_);
    hide();
    Q_EMIT closed();
    deleteLater();
}

void OrderableTableConfigurationOverlay::followWindow() {
    setGeometry(window_->rect());
    raise();
}

void OrderableTableConfigurationOverlay::rebuild(const OrderableTableSettings& settings) {
    settings_ = settings;
    for (QWidget* row : std::as_const(rows_)) {
        listLayout_->removeWidget(row);
        // The old row may own the check box whose toggled signal led here, so it is deleted later
        // rather than now. Hiding it and taking it out of the layout keeps it from showing beside
        // the new rows until then.
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    for (int position = 0; position < settings_.size(); ++position) {
        const auto& entry = settings_.at(position);
        const QString title = table_ ? table_->columnTitle(entry.index) : QString::number(entry.index);

        auto* row = new QFrame(list_);
        row->setObjectName(QStringLiteral("configurationRow"));
        row->setAttribute(Qt::WA_Hover);
        row->setCursor(Qt::OpenHandCursor);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(6, rowPadding, 12, rowPadding);
        rowLayout->setSpacing(10);

        auto* handle = plainLabel(row);
        handle->setPixmap(Icons::pixmap(Icons::dragHandle, Palette::blueGrey400, 20, devicePixelRatioF()));
        handle->setToolTip(tr("Drag to reorder (Alt+Up / Alt+Down)"));
        handle->setAccessibleName(tr("Drag to reorder"));

        auto* box = new QCheckBox(row);
        // Set before toggled is connected, so filling in the rows publishes nothing.
        box->setChecked(entry.visible);
        box->setAccessibleName(title);
        box->setToolTip(tr("Show the column \"%1\"").arg(title));
        box->setCursor(Qt::ArrowCursor);
        box->installEventFilter(this);
        connect(box, &QCheckBox::toggled, this, [this, position, box](bool checked) {
            if (position >= settings_.size())
                return;
            // The rebuild that follows replaces this box; remembering its position lets the new
            // one take over the keyboard focus.
            if (box->hasFocus())
                focusAfterRebuild_ = position;
            auto next = settings_;
            next[position].visible = checked;
            publish(std::move(next));
        });

        auto* label = plainLabel(title, row);
        // rowTitle finds the label by this name, and eventFilter uses it to tell a click on the
        // title from one on the handle.
        label->setObjectName(QStringLiteral("title"));
        label->setMinimumWidth(180);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey900.name()));

        rowLayout->addWidget(handle);
        rowLayout->addWidget(box);
        rowLayout->addWidget(label, 1);
        for (QWidget* part :
             {static_cast<QWidget*>(row), static_cast<QWidget*>(handle), static_cast<QWidget*>(label)})
            part->installEventFilter(this);

        listLayout_->addWidget(row);
        rows_.append(row);
    }
    // One-shot request: it is cleared even when the position has no box, so a later rebuild does
    // not move the focus.
    if (focusAfterRebuild_ >= 0) {
        if (auto* box = checkBox(focusAfterRebuild_))
            box->setFocus();
        focusAfterRebuild_ = -1;
    }
}

// Position of the row that is, or contains, the object; -1 for anything else. The isWidgetType
// check must come before the cast.
int OrderableTableConfigurationOverlay::rowOf(QObject* object) const {
    for (int position = 0; position < rows_.size(); ++position) {
        QWidget* row = rows_.at(position);
        if (object == row || (object->isWidgetType() && row->isAncestorOf(static_cast<QWidget*>(object))))
            return position;
    }
    return -1;
}

int OrderableTableConfigurationOverlay::rowAt(int yInList) const {
    for (int position = 0; position < rows_.size(); ++position) {
        const QRect geometry = rows_.at(position)->geometry();
        // QRect::bottom() is the last pixel inside, so both ends count: a row 40 high at top 40
        // covers 40 to 79. With a spacing of 0, neighbouring rows leave no dead pixels between
        // them.
        if (yInList >= geometry.top() && yInList <= geometry.bottom())
            return position;
    }
    return -1;
}

void OrderableTableConfigurationOverlay::setTarget(int position) {
    // Every row takes a drop except the dragged one.
    if (position == pressed_)
        position = -1;
    if (position == target_)
        return;
    // Closes the gap above the previous target; for -1 there is no such row.
    if (QWidget* old = rows_.value(target_))
        rowLayoutOf(old)->setContentsMargins(6, rowPadding, 12, rowPadding);
    target_ = position;
    if (QWidget* row = rows_.value(target_)) {
        // A gap of one row's height opens above the target.
        const int gap = rows_.value(pressed_) ? rows_.value(pressed_)->height() : row->height();
        // The gap is part of the target's own rectangle, so rowAt still finds this row while the
        // pointer is over it. For a dragged row 32 high the top margin becomes 6 + 32 = 38.
        rowLayoutOf(row)->setContentsMargins(6, rowPadding + gap, 12, rowPadding);
    }
    // Applies the margins at once instead of at the next layout request, because rowAt reads the
    // rows' geometry on the next move.
    listLayout_->activate();
    card_->layout()->activate();
}

void OrderableTableConfigurationOverlay::startDrag(int position) {
    QWidget* row = rows_.value(position);
    if (!row)
        return;
    dragging_ = true;
    target_ = -1;
    lifted_ = plainLabel(this);
    // Grabbed before the opacity effect below is set, so the picture is not faded.
    lifted_->setPixmap(row->grab());
    lifted_->setStyleSheet(QStringLiteral("background: white; border-radius: 6px;"));
    auto* shadow = new QGraphicsDropShadowEffect(lifted_);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 110));
    lifted_->setGraphicsEffect(shadow);
    const QPoint topLeft = row->mapTo(this, QPoint(0, 0));
    liftedTop_ = topLeft.y();
    lifted_->setGeometry(QRect(topLeft, row->size()));
    lifted_->setAttribute(Qt::WA_TransparentForMouseEvents);
    lifted_->show();
    lifted_->raise();
    // The dragged row stays in place at half opacity.
    auto* faded = new QGraphicsOpacityEffect(row);
    faded->setOpacity(0.5);
    row->setGraphicsEffect(faded);
    row->setCursor(Qt::ClosedHandCursor);
}

void OrderableTableConfigurationOverlay::moveDrag(const QPoint& globalPos) {
    if (!lifted_)
        return;
    // Moves vertically only, by the distance from the press: a top of 100, pressed at 300 and now
    // at 330, gives 130.
    lifted_->move(lifted_->x(), liftedTop_ + globalPos.y() - pressGlobal_.y());
    setTarget(rowAt(list_->mapFromGlobal(globalPos).y()));
}

void OrderableTableConfigurationOverlay::finishDrag(bool dropIt) {
    const int dragged = pressed_;
    const int target = target_;
    // Runs after target_ is copied, as it resets that field while closing the gap.
    setTarget(-1);
    dragging_ = false;
    pressed_ = -1;
    if (lifted_) {
        lifted_->deleteLater();
        lifted_ = nullptr;
    }
    if (QWidget* row = rows_.value(dragged)) {
        row->setGraphicsEffect(nullptr);
        row->setCursor(Qt::OpenHandCursor);
    }
    // Comes last, with the drag state already cleared, because publishing can replace the rows.
    // Releasing outside the rows or on the dragged one leaves target at -1 and publishes nothing.
    if (dropIt && target >= 0)
        drop(dragged, target);
}

void OrderableTableConfigurationOverlay::moveWithKeyboard(int position, int delta) {
    const int to = position + delta;
    if (position < 0 || to < 0 || to >= settings_.size())
        return;
    auto next = settings_;
    // Unlike a drop, this puts the entry exactly at `to`, so moving down from 0 ends at 1. The
    // focus position is set before publishing, since rebuild may run inside that call.
    next.move(position, to);
    focusAfterRebuild_ = to;
    publish(std::move(next));
}

bool OrderableTableConfigurationOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        if (event->type() == QEvent::Resize)
            followWindow();
        return false;
    }
    const int position = rowOf(watched);
    // Other watched objects, including rows already replaced by rebuild, pass through untouched.
    if (position < 0)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & Qt::AltModifier) {
            if (key->key() == Qt::Key_Up) {
                moveWithKeyboard(position, -1);
                return true;
            }
            if (key->key() == Qt::Key_Down) {
                moveWithKeyboard(position, 1);
                return true;
            }
        }
        return false;
    }
    case QEvent::MouseButtonPress: {
        // The check box handles its own mouse events, so a drag cannot start on it.
        if (qobject_cast<QCheckBox*>(watched))
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || dragging_)
            return false;
        pressed_ = position;
        pressGlobal_ = mouse->globalPosition().toPoint();
        return true;
    }
    case QEvent::MouseMove: {
        if (qobject_cast<QCheckBox*>(watched))
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (pressed_ < 0 || !(mouse->buttons() & Qt::LeftButton))
            return false;
        const QPoint global = mouse->globalPosition().toPoint();
        // Shorter movements still count as a click. With a drag distance of 10, 4 across and 6
        // down is enough to start.
        if (!dragging_ && (global - pressGlobal_).manhattanLength() >= QApplication::startDragDistance())
            startDrag(pressed_);
        if (dragging_)
            moveDrag(global);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (qobject_cast<QCheckBox*>(watched))
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || pressed_ < 0)
            return false;
        if (dragging_) {
            // Brings the target up to date with the release point before dropping.
            moveDrag(mouse->globalPosition().toPoint());
            finishDrag(true);
        } else {
            // A click on the title toggles the column, like a label of its check box.
            const int clicked = std::exchange(pressed_, -1);
            if (auto* box = checkBox(clicked); box && watched->objectName() == QStringLiteral("title"))
                box->toggle();
        }
        return true;
    }
    default:
        return false;
    }
}

void OrderableTableConfigurationOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(38, 50, 56, 115));
}

void OrderableTableConfigurationOverlay::mousePressEvent(QMouseEvent* event) {
    // Only the backdrop reaches here: the card keeps its clicks.
    if (!card_->geometry().contains(event->position().toPoint()))
        close();
    // Accepting keeps the press from reaching the window underneath.
    event->accept();
}

void OrderableTableConfigurationOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

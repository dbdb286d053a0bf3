#include "gui/notifications/notification_overlay.h"

#include "core/util/clock.h"
#include "core/work/notification_service.h"
#include "core/work/tasks/base_notifiable_task.h"
#include "gui/component/plain_label.h"
#include "gui/component/progress_line.h"
#include "gui/notifications/card_look.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
QGraphicsDropShadowEffect* cardShadow(QObject* parent) {
    auto* shadow = new QGraphicsDropShadowEffect(parent);
    shadow->setColor(QColor(0, 0, 0, 128));
    shadow->setOffset(4, 8);
    shadow->setBlurRadius(24);
    return shadow;
}
} // namespace

// ---- NotificationCard ----------------------------------------------------------------------------

NotificationCard::NotificationCard(std::shared_ptr<BaseNotification> notification, QWidget* parent)
    : QWidget(parent), notification_(std::move(notification)) {
    setAttribute(Qt::WA_TranslucentBackground);
    const CardLook look = cardLook(notification_->kind());
    const QColor text = look.foreground;

    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("notificationCard"));
    card_->setStyleSheet(QStringLiteral("#notificationCard { background: %1; border-radius: %2px; }")
                             .arg(look.background.name(QColor::HexArgb))
                             .arg(radius));
    auto* row = new QHBoxLayout(card_);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(8);
    auto* icon = plainLabel(card_);
    icon->setPixmap(
        Icons::pixmap(Icons::byName(notification_->iconName()), look.foreground, 24, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);

    textColumn_ = new QVBoxLayout;
    textColumn_->setContentsMargins(0, 0, 0, 0);
    textColumn_->setSpacing(4);
    if (notification_->title()) {
        title_ = plainLabel(*notification_->title(), card_);
        QFont font = title_->font();
        font.setPointSizeF(font.pointSizeF() * 1.15);
        font.setWeight(QFont::DemiBold);
        title_->setFont(font);
        title_->setWordWrap(true);
        title_->setStyleSheet(QStringLiteral("color: %1;").arg(text.name()));
        textColumn_->addWidget(title_);
    } else if (notification_->kind() == NotificationKind::error) {
        textColumn_->addSpacing(2);
    }
    message_ = plainLabel(notification_->message(), card_);
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: %1;").arg(text.name()));
    textColumn_->addWidget(message_);
    row->addLayout(textColumn_, 1);

    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("notificationClose"));
    close_->setIcon(Icons::icon(Icons::close, Qt::white, 16));
    close_->setIconSize(QSize(16, 16));
    close_->setFixedSize(closeSize, closeSize);
    close_->setToolTip(QStringLiteral("Close"));
    close_->setAccessibleName(QStringLiteral("Close"));
    close_->setCursor(Qt::PointingHandCursor);
    close_->setStyleSheet(
        QStringLiteral("QToolButton { background: black; border: 2px solid white; border-radius: "
                       "10px; padding: 0; }"));
    const std::weak_ptr<BaseNotification> weak = notification_;
    connect(close_, &QToolButton::clicked, this, [weak] {
        if (auto card = weak.lock())
            card->remove();
    });

    if (notification_->hasOnTap())
        card_->setCursor(Qt::PointingHandCursor);
    setAccessibleName(notification_->title()
                          ? *notification_->title() + QStringLiteral(": ") + notification_->message()
                          : notification_->message());
    setGraphicsEffect(cardShadow(this));

    connect(notification_.get(), &BaseNotification::contentChanged, this, &NotificationCard::rebuildExtra);
    rebuildExtra();

    // Slides in from the right by its own width.
    auto* slide = new QVariantAnimation(this);
    slide->setStartValue(1.0);
    slide->setEndValue(0.0);
    slide->setDuration(slideMs);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        slide_ = value.toDouble();
        place();
    });
    slideAnimation_ = slide;
    slide->start(QAbstractAnimation::DeleteWhenStopped);

    if (notification_->autoRemove())
        notification_->clock().singleShot(BaseNotification::fadeOutStartMs, this, [this] { startFade(); });
}

NotificationCard::~NotificationCard() = default;

QString NotificationCard::messageText() const {
    return message_->text();
}
QString NotificationCard::titleText() const {
    return title_ ? title_->text() : QString();
}

// This and the similar queries below look widgets up by the object names that rebuildExtra() gives
// them, so a name must be changed in both places. The search starts at the current extra part, so
// a replaced one that still awaits deletion is not counted.
bool NotificationCard::showsWaiting() const {
    return extra_ && extra_->findChild<QLabel*>(QStringLiteral("waiting")) != nullptr;
}
bool NotificationCard::showsProgress() const {
    return extra_ && extra_->findChild<ProgressLine*>(QStringLiteral("overall")) != nullptr;
}
int NotificationCard::minerBars() const {
    return extra_ ? static_cast<int>(extra_->findChildren<ProgressLine*>(QStringLiteral("miner")).size()) : 0;
}

void NotificationCard::rebuildExtra() {
    auto* processing = dynamic_cast<TaskProcessingNotification*>(notification_.get());
    if (!processing)
        return;
    if (extra_) {
        textColumn_->removeWidget(extra_);
        extra_->deleteLater();
    }
    extra_ = new QWidget(card_);
    auto* layout = new QVBoxLayout(extra_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QColor infoText = Palette::blueGrey600;
    if (processing->isWaiting()) {
        auto* waiting = plainLabel(TaskProcessingNotification::waitingText, extra_);
        waiting->setObjectName(QStringLiteral("waiting"));
        waiting->setStyleSheet(QStringLiteral("color: %1;").arg(infoText.name()));
        layout->addWidget(waiting);
    } else {
        auto* bar = new ProgressLine(4, Palette::lightGreen, Palette::blueGrey100, extra_);
        bar->setObjectName(QStringLiteral("overall"));
        bar->setAccessibleName(notification_->message());
        bar->setFraction(processing->progressValue());
        layout->addSpacing(6);
        layout->addWidget(bar);
        layout->addSpacing(6);
        if (auto* detailed = dynamic_cast<TaskDetailedProcessingNotification*>(processing);
            detailed && !detailed->minerProgress().isEmpty()) {
            layout->addSpacing(8);
            // Many uploads at once: the per-miner rows scroll inside the card.
            auto* scroll = new QScrollArea(extra_);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: "
                                                 "transparent; }"));
            auto* rows = new QWidget(scroll);
            auto* rowsLayout = new QVBoxLayout(rows);
            rowsLayout->setContentsMargins(0, 0, 0, 0);
            rowsLayout->setSpacing(4);
            QFont small = font();
            small.setPointSizeF(small.pointSizeF() * 0.85);
            for (const auto& entry : detailed->minerProgress()) {
                auto* line = new QHBoxLayout;
                line->setSpacing(8);
                auto* ip = plainLabel(entry.ip, rows);
                ip->setFont(small);
                ip->setStyleSheet(QStringLiteral("color: %1;").arg(infoText.name()));
                ip->setMinimumWidth(QFontMetrics(small).horizontalAdvance(QStringLiteral("255.255.255.255")));
                auto* minerBar = new ProgressLine(4, Palette::lightGreen, Palette::blueGrey100, rows);
                minerBar->setObjectName(QStringLiteral("miner"));
                minerBar->setAccessibleName(entry.ip);
                minerBar->setFraction(entry.fraction);
                line->addWidget(ip);
                line->addWidget(minerBar, 1);
                rowsLayout->addLayout(line);
            }
            scroll->setWidget(rows);
            const int rowsHeight = rows->sizeHint().height();
            scroll->setFixedHeight(std::min(rowsHeight, 200));
            layout->addWidget(scroll);
        }
    }
    if (processing->offersCancel()) {
        // The operator's way to end a command early; it asks once before it cancels.
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), extra_);
        cancel->setObjectName(QStringLiteral("cancelTask"));
        cancel->setAccessibleName(QStringLiteral("Cancel ") + processing->task()->name());
        cancel->setCursor(Qt::PointingHandCursor);
        cancel->setFlat(true);
        cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: 600; padding: 2px 8px; }")
                                  .arg(infoText.name()));
        const std::weak_ptr<BaseNotification> weak = notification_;
        connect(cancel, &QPushButton::clicked, this, [weak] {
            if (auto card = std::dynamic_pointer_cast<TaskProcessingNotification>(weak.lock()))
                card->requestCancel();
        });
        layout->addWidget(cancel, 0, Qt::AlignRight);
    } else if (processing->task()->isCancelled()) {
        auto* note = plainLabel(cancellingText, extra_);
        note->setObjectName(QStringLiteral("cancelling"));
        note->setStyleSheet(QStringLiteral("color: %1;").arg(infoText.name()));
        layout->addWidget(note);
    }
    textColumn_->addWidget(extra_);
    place();
    updateGeometry();
}

QPushButton* NotificationCard::cancelButton() const {
    return extra_ ? extra_->findChild<QPushButton*>(QStringLiteral("cancelTask")) : nullptr;
}

bool NotificationCard::showsCancelling() const {
    return extra_ && extra_->findChild<QLabel*>(QStringLiteral("cancelling")) != nullptr;
}

// The texts wrap, so the height depends on the width and is asked for at the fixed card width. The
// result includes the margins above and below but ignores the fade's height limit.
int NotificationCard::naturalHeight() const {
    QLayout* layout = card_->layout();
    const int cardHeight = layout->hasHeightForWidth() ? layout->totalHeightForWidth(cardWidth)
                                                       : layout->totalSizeHint().height();
    return cardHeight + 2 * marginY;
}

// The height limit takes effect here: during the fade a card of natural height 120 with a limit of
// 80.5 asks for 80 pixels, and the cards below move up.
QSize NotificationCard::sizeHint() const {
    return {cardWidth + 2 * marginX, static_cast<int>(std::min<double>(naturalHeight(), heightLimit_))};
}

// At slide_ 1 the frame's x is cardWidth + 2 * marginX, which is the full hinted width, so the
// card lies just beyond the right edge and is clipped; at 0 it rests at marginX. The frame keeps
// its natural height even while the widget shrinks in a fade, so its content is cut off rather
// than squeezed.
void NotificationCard::place() {
    const int cardHeight = naturalHeight() - 2 * marginY;
    const int x = marginX + static_cast<int>(slide_ * (cardWidth + marginX));
    card_->setGeometry(x, marginY, cardWidth, cardHeight);
    // The close button sits on the card's top-right corner, 4 pixels outside it.
    close_->move(x + cardWidth + 4 - closeSize, marginY - 4);
    close_->raise();
}

void NotificationCard::resizeEvent(QResizeEvent*) {
    place();
}

// Only a left release over the frame itself counts; the margins around it, where the shadow falls,
// go to the base class.
void NotificationCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && card_->geometry().contains(event->position().toPoint()) &&
        notification_->hasOnTap()) {
        // Runs the card's action and removes it.
        auto keep = notification_;
        keep->tap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Fades the card out and collapses its height together. The guard keeps a second call from
// starting a competing animation. Nothing is removed at the end: the card stays, transparent and
// without height, until sync() finds its notification gone from the list.
void NotificationCard::startFade() {
    if (fading_)
        return;
    fading_ = true;
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(1.0);
    // A widget holds one graphics effect, and setting this one deletes the shadow, so the shadow
    // vanishes as the fade begins.
    setGraphicsEffect(opacity_);
    // Taken before the first step, as the upper bound that keeps the limit from exceeding the
    // card's own height.
    const double startHeight = std::min<double>(naturalHeight(), heightLimit_);
    auto* fade = new QVariantAnimation(this);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(fadeMs);
    connect(fade, &QVariantAnimation::valueChanged, this, [this, startHeight](const QVariant& value) {
        const double t = value.toDouble();
        static const QEasingCurve collapse(QEasingCurve::OutExpo);
        if (opacity_)
            opacity_->setOpacity(1.0 - t);
        // The height limit falls from 1000 to 0 quickly at first, slowly at the end.
        heightLimit_ = std::min(startHeight, 1000.0 * (1.0 - collapse.valueForProgress(t)));
        updateGeometry();
    });
    fadeAnimation_ = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- NotificationOverlay -------------------------------------------------------------------------

NotificationOverlay::NotificationOverlay(NotificationService* service, QWidget* window)
    : QWidget(window), service_(service), window_(window) {
    setObjectName(QStringLiteral("notificationOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Notifications"));
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    column_ = new QWidget(scroll_);
    column_->setAutoFillBackground(false);
    columnLayout_ = new QVBoxLayout(column_);
    // Room below the last card for its shadow.
    columnLayout_->setContentsMargins(0, 0, 0, 16);
    columnLayout_->setSpacing(0);
    // The stretch stays the last item because cards are inserted before it; it takes up spare
    // height and keeps the cards at the top.
    columnLayout_->addStretch(1);
    scroll_->setWidget(column_);
    // The column is watched for layout requests from its cards, the window for resizing; both lead
    // to place().
    column_->installEventFilter(this);
    window_->installEventFilter(this);
    sync();
    show();
}

NotificationOverlay::~NotificationOverlay() {
    if (window_)
        window_->removeEventFilter(this);
}

// Brings cards_ and the column in line with the service's list, reusing the card of every
// notification still listed so that its animations and timers go on. A null service counts as an
// empty list.
void NotificationOverlay::sync() {
    const auto listed = service_ ? service_->notifications() : QList<std::shared_ptr<BaseNotification>>{};
    // Cards that left the list go at once (their fade already ran).
    for (int i = static_cast<int>(cards_.size()) - 1; i >= 0; --i) {
        NotificationCard* card = cards_.at(i);
        const bool stillListed = std::any_of(listed.cbegin(), listed.cend(), [card](const auto& n) {
            return n.get() == card->notification().get();
        });
        if (!stillListed) {
            cards_.removeAt(i);
            columnLayout_->removeWidget(card);
            card->hide();
            card->deleteLater();
        }
    }
    // New cards join at their place in posting order (newest at the bottom).
    for (int position = 0; position < listed.size(); ++position) {
        const auto& notification = listed.at(position);
        const bool present = position < cards_.size() && cards_.at(position)->notification() == notification;
        if (present)
            continue;
        int existing = -1;
        for (int i = 0; i < cards_.size(); ++i) {
            if (cards_.at(i)->notification() == notification)
                existing = i;
        }
        NotificationCard* card =
            existing >= 0 ? cards_.takeAt(existing) : new NotificationCard(notification, column_);
        cards_.insert(position, card);
        // The same index serves for both, as the layout holds the cards in the order of cards_
        // with only the stretch after them.
        columnLayout_->insertWidget(position, card, 0, Qt::AlignRight);
        card->show();
    }
    place();
}

// Sizes the overlay to its cards and pins it to the right edge, so the rest of the window stays
// free for clicks. With 700 pixels available, 300 of content give a height of 300 without a scroll
// bar, and 900 give 700 with one.
void NotificationOverlay::place() {
    const int width = NotificationCard::cardWidth + 2 * NotificationCard::marginX + 8;
    // In a window shorter than the top offset the height becomes 0 instead of negative.
    const int available = std::max(0, window_->height() - topOffset);
    // Makes the layout take in pending changes first; the size hint read next could otherwise be
    // out of date.
    columnLayout_->activate();
    const int wanted = column_->sizeHint().height();
    const int height = std::min(wanted, available);
    setGeometry(window_->width() - width, topOffset, width, height);
    scroll_->setGeometry(rect());
    scroll_->setVerticalScrollBarPolicy(wanted > available ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Lifts the overlay above sibling widgets that were added or raised since the last placement.
    raise();
}

// Gathers bursts of events, such as several cards changing size in one pass, into a single queued
// place(). Because it is queued, the watched widget handles its own event first. Returning false
// lets that event through.
bool NotificationOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (((watched == window_ && event->type() == QEvent::Resize) ||
         (watched == column_ && event->type() == QEvent::LayoutRequest)) &&
        !placeScheduled_) {
        placeScheduled_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before place(), so a layout request caused by the placement itself can
                // schedule another one.
                placeScheduled_ = false;
                place();
            },
            Qt::QueuedConnection);
    }
    return false;
}

// ---- NotificationLayerHost -----------------------------------------------------------------------

NotificationLayerHost::NotificationLayerHost(NotificationService* service, QWidget* window)
    : QObject(window), service_(service), window_(window) {
    connect(service, &NotificationService::notificationsChanged, this, &NotificationLayerHost::sync);
    // Picks up notifications posted before the host existed, for which no signal will come.
    sync();
}

// A new overlay syncs itself in its constructor, so only an existing one is told to.
void NotificationLayerHost::sync() {
    const bool wanted = service_ && !service_->notifications().isEmpty();
    if (wanted && !overlay_)
        overlay_ = new NotificationOverlay(service_, window_);
    else if (wanted)
        overlay_->sync();
    else if (overlay_) {
        overlay_->hide();
        overlay_->deleteLater();
        // Cleared at once although deletion is deferred, so a notification that arrives in between
        // gets a fresh overlay and not the dying one.
        overlay_ = nullptr;
    }
}

#include "gui/main/unlock_counter.h"

#include "gui/component/plain_label.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {
// Light grey: the counter sits on the blue-grey app bar.
const QColor counterGrey = QColor::fromRgba(0xFFE0E0E0);

QWidget* counterPart(char16_t glyph, QLabel*& count, QWidget* parent) {
    auto* widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto* icon = plainLabel(widget);
    icon->setPixmap(Icons::pixmap(glyph, counterGrey, 20, widget->devicePixelRatioF()));
    count = plainLabel(widget);
    QFont font = count->font();
    font.setPointSizeF(font.pointSizeF() * 1.1);
    font.setWeight(QFont::Medium);
    count->setFont(font);
    count->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(icon);
    layout->addWidget(count);
    return widget;
}
} // namespace

UnlockCounter::UnlockCounter(FleetTableState* miners, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(10);
    lockedPart_ = counterPart(Icons::lock, lockedCount_, this);
    unlockedPart_ = counterPart(Icons::lockOpen, unlockedCount_, this);
    layout->addWidget(lockedPart_);
    layout->addWidget(unlockedPart_);
    // The signal reports only later changes, so the state that already exists is counted here;
    // both pairs must be built before this.
    update(miners->state());
    connect(miners, &FleetTableState::stateChanged, this, &UnlockCounter::update);
}

// Asks whether the pair was hidden explicitly, so the answer also holds while the window itself
// isn't on screen.
bool UnlockCounter::showsLocked() const {
    return !lockedPart_->isHidden();
}
bool UnlockCounter::showsUnlocked() const {
    return !unlockedPart_->isHidden();
}
QString UnlockCounter::lockedText() const {
    return lockedCount_->text();
}
QString UnlockCounter::unlockedText() const {
    return unlockedCount_->text();
}

// Two unlocked miners out of three give locked 1 and unlocked 2; an empty fleet hides both pairs.
void UnlockCounter::update(const SortedFleet& state) {
    locked_ = 0;
    unlocked_ = 0;
    for (const auto& miner : state.fleet)
        ++(miner->readings().unlocked ? unlocked_ : locked_);
    lockedCount_->setText(QString::number(locked_));
    unlockedCount_->setText(QString::number(unlocked_));
    lockedPart_->setHidden(locked_ == 0);
    unlockedPart_->setHidden(unlocked_ == 0);
    const QString description =
        QStringLiteral("Locked miners: %1, unlocked miners: %2").arg(locked_).arg(unlocked_);
    setAccessibleName(description);
    setToolTip(description);
}

/*
 * Paints a bell icon with an optional count bubble and keeps a round tool button showing it in
 * step with the alert engine. The engine's count reaches the button once at construction and then
 * through its change signal; both paths go through the same setter, which redraws only when the
 * number differs. The painting is static and depends on its arguments alone, so the tray icon can
 * use it without a badge.
 */
#include "gui/alerts/alert_badge.h"

#include "core/alerts/alert_engine.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr char16_t bellGlyph = 0xe7f4;    // notifications
constexpr char16_t ringingGlyph = 0xe7f7; // notifications_active
const QColor bubbleRed = QColor::fromRgba(0xFFD32F2F);
} // namespace

QString AlertBadge::bubbleText(int count) {
    if (count <= 0)
        return {};
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

QIcon AlertBadge::iconFor(int count, const QColor& bell, int size) {
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        // The canvas has size times ratio real pixels, while the device pixel ratio keeps the
        // painter in logical units. The same coordinates therefore serve both passes: size 30
        // gives 30 and then 60 pixels a side.
        QPixmap canvas(QSize(size, size) * ratio);
        canvas.setDevicePixelRatio(ratio);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        // With a bubble the bell shrinks and sits at the bottom left, leaving the top right free:
        // size 30 gives a 22 pixel glyph drawn from y = 8.
        const int glyphSize = count > 0 ? size * 3 / 4 : size;
        p.drawPixmap(0, size - glyphSize,
                     Icons::pixmap(count > 0 ? ringingGlyph : bellGlyph, bell, glyphSize, ratio));
        const QString text = bubbleText(count);
        if (!text.isEmpty()) {
            QFont font = p.font();
            font.setBold(true);
            font.setPixelSize(std::max(8, size * 2 / 5));
            p.setFont(font);
            const int textWidth = QFontMetrics(font).horizontalAdvance(text);
            const int h = font.pixelSize() + 4;
            // Never narrower than high, so a single digit gets a circle and "99+" a pill. Size 30
            // gives a 12 pixel font and a height of 16.
            const int w = std::max(h, textWidth + 6);
            const QRectF bubble(size - w, 0, w, h);
            p.setPen(QPen(Qt::white, 1.2));
            p.setBrush(bubbleRed);
            p.drawRoundedRect(bubble, h / 2.0, h / 2.0);
            p.setPen(Qt::white);
            p.drawText(bubble, Qt::AlignCenter, text);
        }
        p.end();
        icon.addPixmap(canvas);
    }
    return icon;
}

AlertBadge::AlertBadge(AlertEngine* engine, QWidget* parent) : QToolButton(parent), engine_(engine) {
    setObjectName(QStringLiteral("alertBadge"));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(30, 30));
    setFixedSize(44, 44);
    setStyleSheet(QStringLiteral("QToolButton#alertBadge { border: none; border-radius: 22px; }"
                                 "QToolButton#alertBadge:hover { background: rgba(255, 255, 255, 40); }"));
    setCount(engine_ ? engine_->activeCount() : 0);
    if (engine_)
        connect(engine_, &AlertEngine::activeCountChanged, this, &AlertBadge::setCount);
}

void AlertBadge::setCount(int count) {
    // count_ starts at -1, so the constructor's first call passes this test even with 0 and sets
    // the icon and texts.
    if (count == count_)
        return;
    count_ = count;
    setIcon(iconFor(count, Qt::white, 30));
    const QString text = count == 0   ? QStringLiteral("Alerts: none open")
                         : count == 1 ? QStringLiteral("Alerts: 1 open")
                                      : QStringLiteral("Alerts: %1 open").arg(count);
    setToolTip(text);
    setAccessibleName(text);
}

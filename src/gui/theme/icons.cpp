/*
 * Turns the code points of an embedded icon font into fonts, pixmaps and icons for widgets. The
 * font is registered once, on first use, and font() and fontLoaded() both read that shared result;
 * icon() builds on pixmap(), which builds on font(). When loading fails the family name stays
 * empty and drawing still goes on with whatever font Qt picks, so a caller that cares has to ask
 * fontLoaded(). The font database and pixmaps need a QGuiApplication, so none of this may run from
 * a static initialiser.
 */
#include "gui/theme/icons.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>

namespace {
struct IconFont {
    QString family;
    bool loaded = false;
    IconFont() {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        if (id >= 0) {
            const auto families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty()) {
                family = families.first();
                loaded = true;
            }
        }
        if (!loaded)
            qWarning("Material icon font could not be loaded; icons will be missing");
    }
};

const IconFont& iconFont() {
    // Built on the first call and kept until the program ends, so the font is registered once and
    // a failure is warned about once, not at each icon.
    static const IconFont instance;
    return instance;
}
} // namespace

namespace Icons {

char16_t byName(const QString& name) {
    static const QHash<QString, char16_t> glyphs = {
        {QStringLiteral("lock"), lock},
        {QStringLiteral("lock_open"), lockOpen},
        {QStringLiteral("history"), history},
        {QStringLiteral("settings"), settings},
        {QStringLiteral("refresh"), refresh},
        {QStringLiteral("search"), search},
        {QStringLiteral("info"), info},
        {QStringLiteral("info_outline"), infoOutline},
        {QStringLiteral("close"), close},
        {QStringLiteral("drag_handle"), dragHandle},
        {QStringLiteral("error_outline"), errorOutline},
        {QStringLiteral("check_circle_outline"), checkCircleOutline},
        {QStringLiteral("warning"), warning},
        {QStringLiteral("warning_rounded"), warning},
        {QStringLiteral("delete_forever"), deleteForever},
    };
    return glyphs.value(name, 0);
}

QFont font(int pixelSize) {
    QFont f(iconFont().family);
    f.setPixelSize(pixelSize);
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

bool fontLoaded() {
    return iconFont().loaded;
}

QPixmap pixmap(char16_t glyph, const QColor& color, int size, qreal devicePixelRatio) {
    // The bitmap is sized in device pixels; the ratio set next, before the painter opens, lets the
    // drawing below use logical ones. Size 24 at ratio 2 gives a 48 × 48 bitmap that is painted as
    // 24 × 24.
    QPixmap result(QSize(size, size) * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font(size));
    painter.setPen(color);
    painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QString(QChar(glyph)));
    return result;
}

QIcon icon(char16_t glyph, const QColor& color, int size) {
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QIcon result;
    result.addPixmap(pixmap(glyph, color, size, dpr), QIcon::Normal);
    QColor disabled = color;
    // Scales the colour's own alpha instead of replacing it, so a translucent colour also gets
    // paler: 0.5 becomes 0.19.
    disabled.setAlphaF(color.alphaF() * 0.38);
    result.addPixmap(pixmap(glyph, disabled, size, dpr), QIcon::Disabled);
    return result;
}

} // namespace Icons

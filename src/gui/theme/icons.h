#pragma once

// Icons drawn from the embedded Material icon font, so every platform shows the same glyphs.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace Icons {
// Code points of the glyphs the screens use.
constexpr char16_t lock = 0xe897;
constexpr char16_t lockOpen = 0xe898;
constexpr char16_t history = 0xe889;
constexpr char16_t settings = 0xe8b8;
constexpr char16_t refresh = 0xe5d5;
constexpr char16_t search = 0xe8b6;
constexpr char16_t info = 0xe88e;
constexpr char16_t infoOutline = 0xe88f;
constexpr char16_t close = 0xe5cd;
constexpr char16_t dragHandle = 0xe25d;
constexpr char16_t errorOutline = 0xe001;
constexpr char16_t checkCircleOutline = 0xe92d;
constexpr char16_t warning = 0xe002;
constexpr char16_t deleteForever = 0xe92b;
constexpr char16_t menu = 0xe5d2;
constexpr char16_t arrowUpward = 0xe5d8;
constexpr char16_t arrowDownward = 0xe5db;
constexpr char16_t arrowBack = 0xe5c4;
constexpr char16_t output = 0xebbe;
constexpr char16_t contentCopy = 0xe14d;
constexpr char16_t help = 0xe887;

// The glyph of an icon named as in the font's catalogue ("error_outline", …); 0 when unknown.
char16_t byName(const QString& name);

// The icon font at a pixel size. Loads the embedded font on first use.
QFont font(int pixelSize);
// Whether the embedded font could be loaded.
bool fontLoaded();

// One glyph drawn into a transparent pixmap of size × size logical pixels.
QPixmap pixmap(char16_t glyph, const QColor& color, int size, qreal devicePixelRatio = 1.0);
// An icon with the glyph in `color` (normal) and a paler variant for the disabled state.
QIcon icon(char16_t glyph, const QColor& color, int size = 24);
} // namespace Icons

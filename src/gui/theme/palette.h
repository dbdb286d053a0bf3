#pragma once

// The colours of the program: a blue-grey primary swatch and the shades the screens name.

#include <QColor>

namespace Palette {
inline QColor argb(quint32 value) {
    return QColor::fromRgba(value);
}

// Blue grey.
inline const QColor blueGrey50 = argb(0xFFECEFF1);
inline const QColor blueGrey100 = argb(0xFFCFD8DC);
inline const QColor blueGrey200 = argb(0xFFB0BEC5);
inline const QColor blueGrey300 = argb(0xFF90A4AE);
inline const QColor blueGrey400 = argb(0xFF78909C);
inline const QColor blueGrey500 = argb(0xFF607D8B);
inline const QColor blueGrey600 = argb(0xFF546E7A);
inline const QColor blueGrey700 = argb(0xFF455A64);
inline const QColor blueGrey800 = argb(0xFF37474F);
inline const QColor blueGrey900 = argb(0xFF263238);

inline const QColor white = argb(0xFFFFFFFF);
inline const QColor black = argb(0xFF000000);
inline const QColor grey = argb(0xFF9E9E9E);
inline const QColor grey600 = argb(0xFF757575);
inline const QColor grey700 = argb(0xFF616161);
inline const QColor amber = argb(0xFFFFC107);
inline const QColor amberAccent = argb(0xFFFFD740);
inline const QColor lightGreen = argb(0xFF8BC34A);
inline const QColor red = argb(0xFFF44336);
inline const QColor tertiary = argb(0xFF6B7B8C); // secondary texts under progress bars
} // namespace Palette

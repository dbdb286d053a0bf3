#pragma once

// Input fields drop every character outside their allowed set instead of reporting it.

#include <QRegularExpression>
#include <QString>

// The characters of `text` that `allowed` (a pattern for one character) matches, in order.
QString keepAllowedChars(const QString& text, const QRegularExpression& allowed);

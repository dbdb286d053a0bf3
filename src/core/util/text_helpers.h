#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

// First character upper-cased, the rest lower-cased ("aIR cooling" gives "Air cooling"); an empty
// text stays empty.
QString capitalize(const QString& text);
// Absent when the text is blank (only white space); otherwise the text unchanged.
std::optional<QString> nullIfEmpty(const QString& text);
std::optional<QString> nullIfEmpty(const std::optional<QString>& text);
// A duration as "[D days, ]H:MM:SS", for example 1 days, 2:03:04.
QString toUserString(std::chrono::microseconds duration);
// A local date and time as "March 5, 2024 7:04:09.042".
QString toUserDateTimeString(const QDateTime& dateTime);

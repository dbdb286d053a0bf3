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

// Whether the text holds a control character (C0, DEL, C1) or a line or paragraph separator: what
// may never reach a request head, where a line break would start a header of the sender's choice.
bool hasControlCharacters(QStringView text);

// A text as one line of at most `maxChars` characters (an ellipsis included): a run of white space
// that holds a control character or a line break becomes one space (nothing at either end), other
// white space stays as it is, and a cut never splits a surrogate pair. For texts from devices and
// failures that are shown or stored.
QString boundedLine(QStringView text, qsizetype maxChars);
// The same; a text that needs no change comes back as it is, without a copy.
QString boundedLine(const QString& text, qsizetype maxChars);

#pragma once

// The import and export file of the range list: UTF-8 JSON holding one array of objects with the
// keys "range" and "descr". The enabled flag is not part of the file.

#include "core/storage/ip_range_info.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <variant>

namespace RangeFile {
// A range list of 100,000 entries stays far below this; anything larger is not a range list and
// is refused before it is parsed.
constexpr qint64 maxFileBytes = 8 * 1024 * 1024;

// Compact JSON, "range" before "descr" in every object, entries in the map's order.
QByteArray encode(const IpRangeMap& ranges);

// The entries of the file, every one disabled with its description trimmed (a later duplicate
// replaces the earlier entry); or the text of what is wrong with the file. Range texts are not
// validated here.
std::variant<IpRangeMap, QString> decode(const QByteArray& bytes);

// Reads and decodes the file at `path`; or the text of what went wrong.
std::variant<IpRangeMap, QString> readFile(const QString& path);

// Writes the file atomically: the new content goes to a temporary file that replaces `path` only
// once it is complete, so a failure leaves an existing file as it was. Absent on success,
// otherwise the text of what went wrong.
std::optional<QString> writeFile(const QString& path, const IpRangeMap& ranges);
} // namespace RangeFile

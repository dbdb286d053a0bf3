#pragma once

// JSON converter for values that devices send as numbers or as text and that are held as text.

#include "core/protocol/json/json_view.h"

#include <QJsonValue>
#include <QString>
#include <optional>

namespace DoubleToString {
// Null or missing stays absent; text stays that text; a number becomes its text form (4512.5 gives
// "4512.5", an integer keeps no decimal point); true/false and lists or objects become their JSON
// text.
std::optional<QString> stringFromDoubleFromJson(json::JsonRef value);
// Absent is written as null; a text that reads as a floating-point number is written as that
// number; any other text as the text.
QJsonValue doubleFromStringToJson(const std::optional<QString>& text);

// The converter for the record field tables (accepts any non-null value).
struct Converter {
    static constexpr const char* name = "text or number";
    static std::optional<QString> read(json::JsonRef value) { return stringFromDoubleFromJson(value); }
    static QJsonValue write(const QString& text) { return doubleFromStringToJson(text); }
};
} // namespace DoubleToString

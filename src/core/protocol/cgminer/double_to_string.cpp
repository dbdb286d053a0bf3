/*
 * Converts between loosely typed JSON values and the text form in which records hold them. Reading
 * accepts any kind of value, and writing turns numeric text back into a JSON number, so a value
 * sent as the text "12" is written as the number 12.
 */
#include "core/protocol/cgminer/double_to_string.h"

#include "core/protocol/cgminer/strict_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace DoubleToString {

std::optional<QString> stringFromDoubleFromJson(json::JsonRef value) {
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (value.isString())
        return value.toString();
    if (value.isNumber())
        return cgminer_json::numberText(value);
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // A list or an object: its compact text as Qt writes it (not as the device sent it).
    const QJsonValue tree = value.toJsonValue();
    if (tree.isArray())
        return QString::fromUtf8(QJsonDocument(tree.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(tree.toObject()).toJson(QJsonDocument::Compact));
}

QJsonValue doubleFromStringToJson(const std::optional<QString>& text) {
    if (!text)
        return QJsonValue(QJsonValue::Null);
    bool ok = false;
    // Trimming affects only the number test: " 12 " is written as 12, but text that isn't a number
    // keeps its spaces. Parsing follows the C locale, so "1,5" stays text.
    const double number = text->trimmed().toDouble(&ok);
    if (ok && !text->trimmed().isEmpty())
        return number;
    return *text;
}

} // namespace DoubleToString

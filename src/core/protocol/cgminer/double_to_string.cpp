#include "core/protocol/cgminer/double_to_string.h"

#include "core/protocol/cgminer/strict_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace DoubleToString {

std::optional<QString> stringFromDoubleFromJson(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return std::nullopt;
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return cgminer_json::numberText(value);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return std::nullopt;
}

QJsonValue doubleFromStringToJson(const std::optional<QString>& text) {
    if (!text)
        return QJsonValue(QJsonValue::Null);
    bool ok = false;
    const double number = text->trimmed().toDouble(&ok);
    if (ok && !text->trimmed().isEmpty())
        return number;
    return *text;
}

} // namespace DoubleToString

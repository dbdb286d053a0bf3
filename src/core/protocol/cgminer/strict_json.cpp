/*
 * Builds the errors the field reader throws for a bad required key, and renders JSON numbers as
 * text.
 */
#include "core/protocol/cgminer/strict_json.h"

#include <QLocale>
#include <cmath>

namespace cgminer_json {

void failMissing(const QString& key) {
    throw DecodeException(QStringLiteral("Required key \"%1\" is missing").arg(key));
}

void failType(const QString& key, const char* expected) {
    throw DecodeException(QStringLiteral("Key \"%1\" is not of type %2").arg(key, QLatin1String(expected)));
}

QString numberText(json::JsonRef value) {
    if (isInteger(value))
        return QString::number(value.toInteger());
    // The shortest form still reads back as the same double: 0.1 gives 0.1, not a long tail of
    // digits.
    return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
}

} // namespace cgminer_json

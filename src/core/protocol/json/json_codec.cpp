#include "core/protocol/json/json_codec.h"

#include "core/protocol/json/json_record.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>
#include <limits>

namespace json {

namespace {
QString joinMessage(const QString& path, const QString& problem) {
    return path.isEmpty() ? problem : path + QStringLiteral(": ") + problem;
}

// A whole number within [min, max], or a failure naming what was expected.
qint64 readWhole(const QJsonValue& value, qint64 min, qint64 max) {
    if (!value.isDouble())
        throwWrongType(value, "a whole number");
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        throw JsonDecodeException({},
                                  QStringLiteral("expected a whole number, got %1").arg(textOfAny(value)));
    // Beyond ±2^63 toInteger cannot be exact; a double this large is out of every range we hold.
    if (std::fabs(number) >= 9.2e18)
        throw JsonDecodeException({}, QStringLiteral("number %1 is out of range").arg(textOfAny(value)));
    const qint64 whole = value.toInteger();
    if (whole < min || whole > max)
        throw JsonDecodeException({}, QStringLiteral("number %1 is out of range").arg(whole));
    return whole;
}
} // namespace

JsonDecodeException::JsonDecodeException(QString path, QString problem)
    : AppException(joinMessage(path, problem)), path_(std::move(path)), problem_(std::move(problem)) {}

JsonDecodeException JsonDecodeException::within(const QString& step) const {
    QString path = step;
    if (!path_.isEmpty()) {
        if (!path_.startsWith(u'['))
            path += u'.';
        path += path_;
    }
    return JsonDecodeException(path, problem_);
}

QString kindOf(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("text");
    case QJsonValue::Array:
        return QStringLiteral("list");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

void throwWrongType(const QJsonValue& value, const char* expected) {
    throw JsonDecodeException(
        {}, QStringLiteral("expected %1, got %2").arg(QLatin1String(expected), kindOf(value)));
}

QByteArray compactText(const QJsonValue& value) {
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar: written as the single element of a list, brackets dropped.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

void appendJsonText(QByteArray& out, const QJsonValue& value) {
    out += compactText(value);
}

QJsonObject parseObject(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodeException(
            {}, QStringLiteral("not JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        throw JsonDecodeException({}, QStringLiteral("expected an object, got a list"));
    return document.object();
}

QString textOfAny(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    default:
        return QString::fromUtf8(compactText(value));
    }
}

QString Codec<QString>::read(const QJsonValue& value) {
    if (!value.isString())
        throwWrongType(value, "a text");
    return value.toString();
}

bool Codec<bool>::read(const QJsonValue& value) {
    if (!value.isBool())
        throwWrongType(value, "a boolean");
    return value.toBool();
}

int Codec<int>::read(const QJsonValue& value) {
    return static_cast<int>(
        readWhole(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

qint64 Codec<qint64>::read(const QJsonValue& value) {
    return readWhole(value, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
}

double Codec<double>::read(const QJsonValue& value) {
    if (!value.isDouble())
        throwWrongType(value, "a number");
    return value.toDouble();
}

HrMeasureEnum Codec<HrMeasureEnum>::read(const QJsonValue& value) {
    if (!value.isString())
        throwWrongType(value, "a text");
    if (auto unit = HrMeasure::fromText(value.toString()))
        return *unit;
    throw JsonDecodeException({}, QStringLiteral("unknown hash-rate unit \"%1\"").arg(value.toString()));
}

namespace {
constexpr auto tempRangeFields =
    std::make_tuple(field("max", &TempRange::max), field("min", &TempRange::min));
}

TempRange Codec<TempRange>::read(const QJsonValue& value) {
    if (!value.isObject())
        throwWrongType(value, "an object");
    return readRecord<TempRange>(value.toObject(), tempRangeFields);
}

void Codec<TempRange>::writeText(QByteArray& out, const TempRange& value) {
    out += writeRecordText(value, tempRangeFields);
}

std::chrono::microseconds IntToDurationJsonHelper::read(const QJsonValue& value) {
    // Seconds beyond this would overflow the microsecond count.
    constexpr qint64 maxSeconds = std::numeric_limits<qint64>::max() / 1'000'000;
    return std::chrono::seconds(readWhole(value, -maxSeconds, maxSeconds));
}

QJsonValue IntToDurationJsonHelper::write(std::chrono::microseconds value) {
    return QString::number(value.count() / 1'000'000);
}

} // namespace json

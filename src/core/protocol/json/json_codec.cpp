/*
 * Reads JSON values strictly into C++ values and turns them back into compact text. A body enters
 * through viewObject; when the view refuses it, readObject in the header falls back to
 * parseObject, which reports the parse error and its offset. The converters check a value's kind
 * before reading it, and a mismatch throws JsonDecodeException with an empty path. Enclosing list
 * and map converters then call within() as the failure passes outwards, which builds up the full
 * path. Integers and durations share readWhole for their range checks.
 */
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
qint64 readWhole(JsonRef value, qint64 min, qint64 max) {
    if (!value.isNumber())
        throwWrongType(value, "a whole number");
    const double number = value.toDouble();
    // The finite test is needed because trunc(infinity) equals infinity; 3.5 truncates to 3 and
    // fails, while 3.0 passes.
    if (!std::isfinite(number) || std::trunc(number) != number)
        throw JsonDecodeException({},
                                  QStringLiteral("expected a whole number, got %1").arg(textOfAny(value)));
    // Beyond ±2^63 toInteger cannot be exact; a double this large is out of every range we hold.
    if (std::fabs(number) >= 9.2e18)
        throw JsonDecodeException({}, QStringLiteral("number %1 is out of range").arg(textOfAny(value)));
    // A double holds every integer exactly only up to 2^53, so integers are taken from toInteger
    // instead; the cast serves the rest and cannot overflow because of the limit above.
    const qint64 whole = value.isInteger() ? value.toInteger() : static_cast<qint64>(number);
    if (whole < min || whole > max)
        throw JsonDecodeException({}, QStringLiteral("number %1 is out of range").arg(whole));
    return whole;
}
} // namespace

// The base class is initialised first, so joinMessage reads both arguments before the moves empty
// them.
JsonDecodeException::JsonDecodeException(QString path, QString problem)
    : AppException(joinMessage(path, problem)), path_(std::move(path)), problem_(std::move(problem)) {}

// Applied from the innermost value outwards: "state" becomes "status.state", then
// "[1].status.state", then "chains[1].status.state", with no dot before a bracket. Each step
// builds a new exception, so the message carries the longer path.
JsonDecodeException JsonDecodeException::within(const QString& step) const {
    QString path = step;
    if (!path_.isEmpty()) {
        if (!path_.startsWith(u'['))
            path += u'.';
        path += path_;
    }
    return JsonDecodeException(path, problem_);
}

QString kindOf(JsonRef value) {
    if (value.isNull())
        return QStringLiteral("null");
    if (value.isBool())
        return QStringLiteral("boolean");
    if (value.isNumber())
        return QStringLiteral("number");
    if (value.isString())
        return QStringLiteral("text");
    if (value.isArray())
        return QStringLiteral("list");
    if (value.isObject())
        return QStringLiteral("object");
    // An undefined value fits none of the kinds above and ends here.
    return QStringLiteral("nothing");
}

void throwWrongType(JsonRef value, const char* expected) {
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
    // The number 5 is wrapped as "[5]", three bytes, and mid(1, 1) leaves "5".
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

JsonRef viewObject(JsonView& view, QByteArrayView body) {
    if (!view.read(body))
        return {};
    if (!view.root().isObject())
        throw JsonDecodeException({}, QStringLiteral("expected an object, got a list"));
    return view.root();
}

QString textOfAny(JsonRef value) {
    if (value.isString())
        return value.toString();
    if (value.isUndefined())
        return QStringLiteral("null");
    return QString::fromUtf8(compactText(value.toJsonValue()));
}

QString Codec<QString>::read(JsonRef value) {
    if (!value.isString())
        throwWrongType(value, "a text");
    return value.toString();
}

bool Codec<bool>::read(JsonRef value) {
    if (!value.isBool())
        throwWrongType(value, "a boolean");
    return value.toBool();
}

int Codec<int>::read(JsonRef value) {
    // The range check runs first, so the cast loses nothing: 2147483648 throws instead of
    // wrapping.
    return static_cast<int>(
        readWhole(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

qint64 Codec<qint64>::read(JsonRef value) {
    return readWhole(value, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
}

double Codec<double>::read(JsonRef value) {
    if (!value.isNumber())
        throwWrongType(value, "a number");
    return value.toDouble();
}

HrMeasureEnum Codec<HrMeasureEnum>::read(JsonRef value) {
    if (!value.isString())
        throwWrongType(value, "a text");
    if (auto unit = HrMeasure::fromText(value.toString()))
        return *unit;
    throw JsonDecodeException({}, QStringLiteral("unknown hash-rate unit \"%1\"").arg(value.toString()));
}

namespace {
// One table serves both read and writeText, so its order is also the order of the written keys.
constexpr auto tempRangeFields =
    std::make_tuple(field("max", &TempRange::max), field("min", &TempRange::min));
}

TempRange Codec<TempRange>::read(JsonRef value) {
    if (!value.isObject())
        throwWrongType(value, "an object");
    return readRecord<TempRange>(value, tempRangeFields);
}

void Codec<TempRange>::writeText(QByteArray& out, const TempRange& value) {
    out += writeRecordText(value, tempRangeFields);
}

std::chrono::microseconds IntToDurationJsonHelper::read(JsonRef value) {
    // Seconds beyond this would overflow the microsecond count.
    constexpr qint64 maxSeconds = std::numeric_limits<qint64>::max() / 1'000'000;
    // The limit works out at 9223372036854 seconds; the return converts seconds to microseconds,
    // so 7200 becomes 7200000000.
    return std::chrono::seconds(readWhole(value, -maxSeconds, maxSeconds));
}

QJsonValue IntToDurationJsonHelper::write(std::chrono::microseconds value) {
    // Integer division drops the part second towards zero: 1999999 microseconds give "1" and
    // -1999999 give "-1".
    return QString::number(value.count() / 1'000'000);
}

} // namespace json

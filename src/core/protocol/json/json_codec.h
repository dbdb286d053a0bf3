#pragma once

// Strict converters between JSON values and the value types wire records hold. Each converter is a
// type with two static functions, `read(json::JsonRef) -> T` (throws JsonDecodeException on
// anything that does not fit: no coercion, no defaults) and `write(const T&) -> QJsonValue`, and
// optionally `writeText(QByteArray&, const T&)` when the compact text form must keep an order that
// QJsonObject cannot (records keep their declared key order).
//
// `Codec<T>` is the converter used when a field names none: scalars, lists, text-keyed maps,
// enumerations with a text table (`EnumTexts<E>`) and every record declared with
// VANTORQ_JSON_RECORD (see json_record.h).
//
// Values are read straight from the answer's bytes (json_view.h); no QJsonDocument tree is built.

#include "core/protocol/json/json_view.h"
#include "core/util/app_exception.h"
#include "core/util/per_thread.h"
#include "core/values/miner_values.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <array>
#include <chrono>
#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace json {

// A value that does not fit its record. `path` says where (miner.chains[1].status.state), `problem`
// what; the message joins both.
class JsonDecodeException : public AppException {
public:
    JsonDecodeException(QString path, QString problem);
    const QString& path() const { return path_; }
    const QString& problem() const { return problem_; }
    // The same failure seen from the enclosing value: `step` is a member key or "[index]".
    JsonDecodeException within(const QString& step) const;

private:
    QString path_;
    QString problem_;
};

// "expected <what>, got <kind of value>"
[[noreturn]] void throwWrongType(JsonRef value, const char* expected);
// The kind of a JSON value for messages: "null", "text", "number", "boolean", "list", "object".
QString kindOf(JsonRef value);

// Compact JSON text of any value (scalars included), appended to `out`.
void appendJsonText(QByteArray& out, const QJsonValue& value);
// Compact JSON text of a whole object or array.
QByteArray compactText(const QJsonValue& value);
// A body that must be one JSON object; throws JsonDecodeException otherwise.
QJsonObject parseObject(const QByteArray& body);
// The object `view` reads from `body`; undefined when the view refuses the text; throws
// JsonDecodeException as parseObject does for a list.
JsonRef viewObject(JsonView& view, QByteArrayView body);
// A body that must be one JSON object, read straight into record R.
template <typename R> R readObject(QByteArrayView body) {
    // One view per thread: its token list keeps its capacity from one answer to the next.
    static PerThread<JsonView> views;
    if (const JsonRef object = viewObject(views.local(), body); !object.isUndefined())
        return R::fromJson(object);
    // Refused: QJsonDocument's reading says why, in the words it always has. (The view refuses
    // only what it refuses; should they ever differ, its reading counts.)
    return R::fromJson(parseObject(body.toByteArray()));
}
// Any JSON value as display text: texts as they are, numbers without a needless fraction, true,
// false, null, and lists or objects as compact JSON.
QString textOfAny(JsonRef value);

template <typename T> struct Codec; // specialised below and by records

template <typename C, typename T>
concept ConverterFor = requires(JsonRef value, const T& held) {
    { C::read(value) } -> std::convertible_to<T>;
    { C::write(held) } -> std::convertible_to<QJsonValue>;
};

// Appends the text form of `value` through converter C, keeping record key order where C can.
template <typename C, typename T> void writeTextWith(QByteArray& out, const T& value) {
    if constexpr (requires { C::writeText(out, value); })
        C::writeText(out, value);
    else
        appendJsonText(out, C::write(value));
}

template <> struct Codec<QString> {
    static QString read(JsonRef value);
    static QJsonValue write(const QString& value) { return value; }
};

template <> struct Codec<bool> {
    static bool read(JsonRef value);
    static QJsonValue write(bool value) { return value; }
};

// Whole numbers: a JSON number without a fraction that fits the type (3 and 3.0 read, 3.5 fails).
template <> struct Codec<int> {
    static int read(JsonRef value);
    static QJsonValue write(int value) { return value; }
};

template <> struct Codec<qint64> {
    static qint64 read(JsonRef value);
    static QJsonValue write(qint64 value) { return value; }
};

// Any JSON number, whole or fractional.
template <> struct Codec<double> {
    static double read(JsonRef value);
    static QJsonValue write(double value) { return value; }
};

// A list whose elements all read through the element converter; a null element fails.
template <typename T> struct Codec<QList<T>> {
    static QList<T> read(JsonRef value) {
        if (!value.isArray())
            throwWrongType(value, "a list");
        QList<T> list;
        list.reserve(value.size());
        qsizetype i = 0;
        for (const JsonRef element : value.elements()) {
            try {
                if (element.isNull())
                    throw JsonDecodeException({}, QStringLiteral("null element"));
                list.append(Codec<T>::read(element));
            } catch (const JsonDecodeException& error) {
                throw error.within(u'[' + QString::number(i) + u']');
            }
            ++i;
        }
        return list;
    }
    static QJsonValue write(const QList<T>& list) {
        QJsonArray array;
        for (const T& element : list)
            array.append(Codec<T>::write(element));
        return array;
    }
    static void writeText(QByteArray& out, const QList<T>& list) {
        out += '[';
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i > 0)
                out += ',';
            writeTextWith<Codec<T>>(out, list.at(i));
        }
        out += ']';
    }
};

// An object whose every value reads through the value converter (keys are free text).
template <typename T> struct Codec<QMap<QString, T>> {
    static QMap<QString, T> read(JsonRef value) {
        if (!value.isObject())
            throwWrongType(value, "an object");
        QMap<QString, T> map;
        // In QJsonObject's order, so that the first failure is the one it would give.
        for (const JsonMember& member : value.members()) {
            const QString key = member.key.toString();
            try {
                if (member.value.isNull())
                    throw JsonDecodeException({}, QStringLiteral("null value"));
                map.insert(key, Codec<T>::read(member.value));
            } catch (const JsonDecodeException& error) {
                throw error.within(key);
            }
        }
        return map;
    }
    static QJsonValue write(const QMap<QString, T>& map) {
        QJsonObject object;
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), Codec<T>::write(it.value()));
        return object;
    }
};

// Enumerations written as texts: specialise EnumTexts<E> with
//   static constexpr std::array<std::pair<E, const char*>, N> entries{...};
// listing every value once, in declaration order.
template <typename E> struct EnumTexts;

template <typename E>
concept TextEnum = std::is_enum_v<E> && requires {
    EnumTexts<E>::entries;
};

template <TextEnum E> QString enumText(E value) {
    for (const auto& [entry, text] : EnumTexts<E>::entries)
        if (entry == value)
            return QString::fromLatin1(text);
    return {};
}

// Exact, case-sensitive match; absent for any text outside the table.
template <TextEnum E> std::optional<E> enumFromText(QStringView text) {
    for (const auto& [entry, entryText] : EnumTexts<E>::entries)
        if (text == QLatin1String(entryText))
            return entry;
    return std::nullopt;
}

template <TextEnum E> struct Codec<E> {
    static E read(JsonRef value) {
        if (!value.isString())
            throwWrongType(value, "a text");
        for (const auto& [entry, entryText] : EnumTexts<E>::entries)
            if (value.textEquals(QLatin1StringView(entryText)))
                return entry;
        throw JsonDecodeException({}, QStringLiteral("unknown value \"%1\"").arg(value.toString()));
    }
    static QJsonValue write(E value) { return enumText(value); }
};

// Hash-rate units by their exact texts ("TH/s"; "th/s" fails).
template <> struct Codec<HrMeasureEnum> {
    static HrMeasureEnum read(JsonRef value);
    static QJsonValue write(HrMeasureEnum value) { return HrMeasure::text(value); }
};

// {"max": int, "min": int}, both required, written in that order.
template <> struct Codec<TempRange> {
    static TempRange read(JsonRef value);
    static QJsonValue write(const TempRange& value) { return value.toJson(); }
    static void writeText(QByteArray& out, const TempRange& value);
};

// Durations held in whole seconds on the wire: read from an integer number of seconds, written
// back as the whole seconds in decimal text ("7200").
struct IntToDurationJsonHelper {
    static std::chrono::microseconds read(JsonRef value);
    static QJsonValue write(std::chrono::microseconds value);
};

// Records: anything with the fromJson / toJson / toJsonText trio.
template <typename R>
concept JsonRecord = requires(const R& record, JsonRef object) {
    { R::fromJson(object) } -> std::same_as<R>;
    { record.toJson() } -> std::same_as<QJsonObject>;
    { record.toJsonText() } -> std::same_as<QByteArray>;
};

template <JsonRecord R> struct Codec<R> {
    static R read(JsonRef value) {
        if (!value.isObject())
            throwWrongType(value, "an object");
        return R::fromJson(value);
    }
    static QJsonValue write(const R& record) { return record.toJson(); }
    static void writeText(QByteArray& out, const R& record) { out += record.toJsonText(); }
};

} // namespace json

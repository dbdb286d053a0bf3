#pragma once

// Strict reading and writing of the cgminer records. Each record declares its keys once, as a
// table of fields; one reader applies the rules for all of them (reading straight from the reply's
// bytes, through json::JsonView): a required key that is missing,
// null or of another type fails the whole record; an optional key that is missing, null or of
// another type is absent, and only that one value is lost.
// toJson writes every key of the table, absent values as null.

#include "core/protocol/json/json_view.h"
#include "core/util/app_exception.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVarLengthArray>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace cgminer_json {

// A reply (or part of one) that does not fit its record.
class DecodeException : public AppException {
public:
    using AppException::AppException;
};

[[noreturn]] void failMissing(const QString& key);
[[noreturn]] void failType(const QString& key, const char* expected);

// Whether the JSON value is a whole number. JSON readers keep integral numbers as integers (17
// and 17.0 alike), so this is the closest a strict "integer" check can get.
inline bool isInteger(json::JsonRef value) {
    return value.isInteger();
}
// A number in its JSON text form: integers without a decimal point, other numbers in their
// shortest exact form (4512.5 stays 4512.5).
QString numberText(json::JsonRef value);

// Value converters: read() gives nothing when the value has another type.
template <typename T> struct Plain;

template <> struct Plain<QString> {
    static constexpr const char* name = "text";
    static std::optional<QString> read(json::JsonRef v) {
        return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    }
    static QJsonValue write(const QString& v) { return v; }
};

template <> struct Plain<qint64> {
    static constexpr const char* name = "integer";
    static std::optional<qint64> read(json::JsonRef v) {
        return isInteger(v) ? std::optional<qint64>(v.toInteger()) : std::nullopt;
    }
    static QJsonValue write(qint64 v) { return v; }
};

template <> struct Plain<int> {
    static constexpr const char* name = "integer";
    static std::optional<int> read(json::JsonRef v) {
        if (!isInteger(v))
            return std::nullopt;
        const qint64 x = v.toInteger();
        if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(x);
    }
    static QJsonValue write(int v) { return v; }
};

// Any JSON number, held as a double.
template <> struct Plain<double> {
    static constexpr const char* name = "number";
    static std::optional<double> read(json::JsonRef v) {
        return v.isNumber() ? std::optional<double>(v.toDouble()) : std::nullopt;
    }
    static QJsonValue write(double v) { return v; }
};

// One key of a record: how it is read from the whole object (or from its value alone, when the
// reader walks the object's keys itself) and written back.
template <typename R> struct Field {
    QString key;
    std::function<void(R&, json::JsonRef object)> read;
    std::function<QJsonValue(const R&)> write;
    // Reads the value of `key` as found in the object (undefined when it has no such key); empty
    // for a field that reads more than its own key.
    std::function<void(R&, json::JsonRef value)> readValue;
};

namespace detail {
template <typename T> struct IsOptional : std::false_type { using Inner = T; };
template <typename T> struct IsOptional<std::optional<T>> : std::true_type { using Inner = T; };
} // namespace detail

// A field stored in `member`. A std::optional member makes the key optional (missing, null or of
// another type is absent); any other member makes it required. `Conv` converts the JSON value (default:
// Plain).
template <typename Conv = void, typename R, typename M> Field<R> field(const QString& key, M R::*member) {
    using Optional = detail::IsOptional<M>;
    using T = typename Optional::Inner;
    using C = std::conditional_t<std::is_void_v<Conv>, Plain<T>, Conv>;
    Field<R> f;
    f.key = key;
    f.readValue = [key, member](R& record, json::JsonRef value) {
        if (value.isNull() || value.isUndefined()) {
            if constexpr (Optional::value) {
                record.*member = std::nullopt;
                return;
            } else {
                failMissing(key);
            }
        }
        auto converted = C::read(value);
        if (!converted) {
            if constexpr (Optional::value) {
                record.*member = std::nullopt;
                return;
            } else {
                failType(key, C::name);
            }
        }
        record.*member = std::move(*converted);
    };
    f.read = [latin1 = key.toLatin1(), readValue = f.readValue](R& record, json::JsonRef object) {
        readValue(record, object.value(QLatin1StringView(latin1)));
    };
    f.write = [member](const R& record) -> QJsonValue {
        if constexpr (Optional::value) {
            const auto& v = record.*member;
            return v ? C::write(*v) : QJsonValue(QJsonValue::Null);
        } else {
            return C::write(record.*member);
        }
    };
    return f;
}

// Reads `value` as an object through the field table into `record`.
template <typename R>
R readRecord(json::JsonRef value, const std::vector<Field<R>>& fields, const char* recordName,
             R record = {}) {
    if (!value.isObject())
        throw DecodeException(QStringLiteral("%1 is not a JSON object").arg(QLatin1String(recordName)));
    // Every field's value from one pass over the object's members, then read in table order (see
    // json::readRecord).
    const json::KeyIndex* keys = json::keyIndexOf<R>(&fields, [&fields] {
        std::vector<QByteArray> latin1;
        latin1.reserve(fields.size());
        for (const auto& f : fields)
            latin1.push_back(f.key.toLatin1());
        return json::KeyIndex(std::move(latin1));
    });
    if (!keys) {
        for (const auto& f : fields)
            f.read(record, value);
        return record;
    }
    QVarLengthArray<json::JsonRef, 64> values(qsizetype(fields.size()));
    value.gather(*keys, values.data());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].readValue)
            fields[i].readValue(record, values[qsizetype(i)]);
        else
            fields[i].read(record, value);
    }
    return record;
}

template <typename R> QJsonObject writeRecord(const R& record, const std::vector<Field<R>>& fields) {
    QJsonObject object;
    for (const auto& f : fields)
        object.insert(f.key, f.write(record));
    return object;
}

} // namespace cgminer_json

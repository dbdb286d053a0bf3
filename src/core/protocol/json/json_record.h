#pragma once

// Wire records declared once, as data. A record lists its fields in a compile-time table, each
// field naming its JSON key, the member it fills and (optionally) its converter; one generic reader
// and one generic writer enforce the same rules for every record:
//
//   - a member of type T is required: a missing key, a null or a value the converter rejects fails
//     the whole record;
//   - a member of type std::optional<T> is optional: a missing key or a null reads as absent, any
//     other value must still convert;
//   - fieldOr(key, member, fallback) reads a missing key or a null as `fallback`;
//   - toJson writes every key of the table, absent values as null; toJsonText writes the same in
//     table order (QJsonObject sorts its keys, request bodies keep the declared order).
//
// In the header, inside the record:     VANTORQ_JSON_RECORD(MyDto)
// In one .cpp file:                     VANTORQ_JSON_FIELDS(MyDto,
//                                           field("build_time", &MyDto::buildTime),
//                                           fieldWith<IntToDurationJsonHelper>("elapsed", &MyDto::elapsed))

#include "core/protocol/json/json_codec.h"

#include <array>
#include <tuple>

namespace json {

template <typename M> struct Optionality {
    using Value = M;
    static constexpr bool optional = false;
};
template <typename V> struct Optionality<std::optional<V>> {
    using Value = V;
    static constexpr bool optional = true;
};

template <typename M> using ValueOf = typename Optionality<M>::Value;

// One entry of a record's table. `Owner` may be a base of the record (a member inherited from it).
template <typename Owner, typename Member, typename Conv> struct Field {
    const char* key;
    Member Owner::*member;
};

template <typename Owner, typename Member, typename Conv> struct DefaultedField {
    const char* key;
    Member Owner::*member;
    Member fallback;
};

template <typename Owner, typename Member> constexpr auto field(const char* key, Member Owner::*member) {
    using Conv = Codec<ValueOf<Member>>;
    static_assert(ConverterFor<Conv, ValueOf<Member>>, "no converter for this member type");
    return Field<Owner, Member, Conv>{key, member};
}

template <typename Conv, typename Owner, typename Member>
constexpr auto fieldWith(const char* key, Member Owner::*member) {
    static_assert(ConverterFor<Conv, ValueOf<Member>>, "the converter does not produce the member's type");
    return Field<Owner, Member, Conv>{key, member};
}

template <typename Owner, typename Member>
constexpr auto fieldOr(const char* key, Member Owner::*member, Member fallback) {
    static_assert(!Optionality<Member>::optional, "a defaulted member is never absent");
    using Conv = Codec<Member>;
    static_assert(ConverterFor<Conv, Member>, "no converter for this member type");
    return DefaultedField<Owner, Member, Conv>{key, member, fallback};
}

namespace detail {

template <typename Conv, typename T> T readValue(JsonRef value, const char* key) {
    try {
        return Conv::read(value);
    } catch (const JsonDecodeException& error) {
        throw error.within(QString::fromLatin1(key));
    }
}

// `value` is what the record's object holds under the field's key.
template <typename R, typename Owner, typename Member, typename Conv>
void readField(JsonRef value, R& record, const Field<Owner, Member, Conv>& f) {
    if (value.isUndefined() || value.isNull()) {
        if constexpr (Optionality<Member>::optional) {
            record.*(f.member) = std::nullopt;
            return;
        } else {
            throw JsonDecodeException(QString::fromLatin1(f.key),
                                      value.isNull() ? QStringLiteral("null where a value is required")
                                                     : QStringLiteral("required key is missing"));
        }
    }
    record.*(f.member) = readValue<Conv, ValueOf<Member>>(value, f.key);
}

template <typename R, typename Owner, typename Member, typename Conv>
void readField(JsonRef value, R& record, const DefaultedField<Owner, Member, Conv>& f) {
    record.*(f.member) =
        (value.isUndefined() || value.isNull()) ? f.fallback : readValue<Conv, Member>(value, f.key);
}

template <typename Conv, typename Member> QJsonValue writeMember(const Member& member) {
    if constexpr (Optionality<Member>::optional)
        return member ? QJsonValue(Conv::write(*member)) : QJsonValue(QJsonValue::Null);
    else
        return Conv::write(member);
}

template <typename Conv, typename Member> void writeMemberText(QByteArray& out, const Member& member) {
    if constexpr (Optionality<Member>::optional) {
        if (!member)
            out += "null";
        else
            writeTextWith<Conv>(out, *member);
    } else {
        writeTextWith<Conv>(out, member);
    }
}

template <typename F> struct FieldTraits;
template <typename Owner, typename Member, typename Conv> struct FieldTraits<Field<Owner, Member, Conv>> {
    using OwnerType = Owner;
    using MemberType = Member;
    using Converter = Conv;
};
template <typename Owner, typename Member, typename Conv>
struct FieldTraits<DefaultedField<Owner, Member, Conv>> : FieldTraits<Field<Owner, Member, Conv>> {};

} // namespace detail

template <typename R, typename... F> R readRecord(JsonRef json, const std::tuple<F...>& fields) {
    static_assert((std::is_base_of_v<typename detail::FieldTraits<F>::OwnerType, R> && ...),
                  "a field belongs to another record");
    R record{};
    // Every field's value from one pass over the object's members; the fields are then read in
    // table order, so a record with several faults reports the same one as before.
    const KeyIndex* keys = keyIndexOf<R>(&fields, [&fields] {
        return std::apply([](const auto&... f) { return KeyIndex({QByteArray(f.key)...}); }, fields);
    });
    if (!keys) {
        std::apply(
            [&](const auto&... f) {
                (detail::readField(json.value(QLatin1StringView(f.key)), record, f), ...);
            },
            fields);
        return record;
    }
    std::array<JsonRef, sizeof...(F)> values;
    json.gather(*keys, values.data());
    std::size_t i = 0;
    std::apply([&](const auto&... f) { (detail::readField(values[i++], record, f), ...); }, fields);
    return record;
}

template <typename R, typename... F>
QJsonObject writeRecord(const R& record, const std::tuple<F...>& fields) {
    QJsonObject json;
    std::apply(
        [&](const auto&... f) {
            ((json.insert(
                 QLatin1String(f.key),
                 detail::writeMember<typename detail::FieldTraits<std::decay_t<decltype(f)>>::Converter>(
                     record.*(f.member)))),
             ...);
        },
        fields);
    return json;
}

template <typename R, typename... F>
QByteArray writeRecordText(const R& record, const std::tuple<F...>& fields) {
    QByteArray out;
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (!first)
                        out += ',';
                    first = false;
                    out += '"';
                    out += f.key;
                    out += "\":";
                    detail::writeMemberText<
                        typename detail::FieldTraits<std::decay_t<decltype(f)>>::Converter>(
                        out, record.*(f.member));
                }(),
                ...);
        },
        fields);
    out += '}';
    return out;
}

} // namespace json

// Declares a record's JSON functions (and value equality) inside its struct. fromJson reads a value
// of a JsonView (an answer's bytes); the QJsonObject form is for objects built in code.
#define VANTORQ_JSON_RECORD(Type)                                                                            \
    static Type fromJson(::json::JsonRef json);                                                              \
    static Type fromJson(const QJsonObject& json);                                                           \
    QJsonObject toJson() const;                                                                              \
    QByteArray toJsonText() const;                                                                           \
    bool operator==(const Type&) const = default;

// A record that is only ever written (request bodies).
#define VANTORQ_JSON_WRITE_ONLY_RECORD(Type)                                                                 \
    QJsonObject toJson() const;                                                                              \
    QByteArray toJsonText() const;                                                                           \
    bool operator==(const Type&) const = default;

#define VANTORQ_JSON_WRITER_DEFINITIONS(Type, ...)                                                           \
    namespace {                                                                                              \
    constexpr auto Type##JsonFields = std::make_tuple(__VA_ARGS__);                                          \
    }                                                                                                        \
    QJsonObject Type::toJson() const {                                                                       \
        return ::json::writeRecord(*this, Type##JsonFields);                                                 \
    }                                                                                                        \
    QByteArray Type::toJsonText() const {                                                                    \
        return ::json::writeRecordText(*this, Type##JsonFields);                                             \
    }

// Defines fromJson, toJson and toJsonText of a record from its field table (in a .cpp file where
// json::field and friends are visible).
#define VANTORQ_JSON_FIELDS(Type, ...)                                                                       \
    VANTORQ_JSON_WRITER_DEFINITIONS(Type, __VA_ARGS__)                                                       \
    Type Type::fromJson(::json::JsonRef json) {                                                              \
        return ::json::readRecord<Type>(json, Type##JsonFields);                                             \
    }                                                                                                        \
    Type Type::fromJson(const QJsonObject& json) {                                                           \
        return fromJson(::json::JsonCopy(json).value());                                                     \
    }

// The write-only counterpart of VANTORQ_JSON_FIELDS.
#define VANTORQ_JSON_WRITER_FIELDS(Type, ...) VANTORQ_JSON_WRITER_DEFINITIONS(Type, __VA_ARGS__)

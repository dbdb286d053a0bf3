#pragma once

// A JSON document read in place: one pass over the bytes checks the text and lists its values as
// tokens (where each starts and ends, numbers already converted); nothing is copied and no tree of
// values is built. Texts are decoded only when asked for, and unescaped only when they hold escapes.
//
// It accepts exactly the documents QJsonDocument::fromJson accepts and gives the values that parser
// would give, quirks included: a top-level object or list only, a byte order mark skipped, nesting
// up to 1024, "1." and ".5" as numbers, an unknown escape as the character itself, control
// characters inside texts, numbers that are whole (1.0, 1.5e3) held as integers, a number beyond
// the range of a double refused, and of two equal keys in one object the later one. A document it
// refuses is for QJsonDocument to describe: refusals are rare and its message is the one operators
// know.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QVarLengthArray>
#include <vector>

namespace json {

class JsonView;

// The keys of a record's fields, for reading them all from an object in one pass over its members
// (JsonRef::gather) instead of one pass per key. Built once per record table; read from any thread.
class KeyIndex {
public:
    explicit KeyIndex(std::vector<QByteArray> keys);
    int size() const { return static_cast<int>(keys_.size()); }
    const QByteArray& key(int i) const { return keys_[std::size_t(i)]; }
    // The position of `key` (bytes without escapes) among the keys, or -1.
    int find(QByteArrayView key) const;
    // The hash it files keys by (FNV-1a), for other tables of keys.
    static quint32 hashOf(QByteArrayView key);

private:
    friend class JsonRef;
    std::vector<QByteArray> keys_;
    std::vector<qint16> slots_; // open addressing over hashOf, -1 where empty
    quint32 mask_ = 0;
    std::vector<std::pair<int, int>> repeats_; // a key listed again, and where it was first
};

// The KeyIndex of the first field table that this reader (`Record`, and the call site's `make`)
// is given, made once by `make`; null for any other table, which the reader then seeks key by key.
template <typename Record, typename Make> const KeyIndex* keyIndexOf(const void* table, Make make) {
    static const KeyIndex keys = make();
    static const void* const first = table;
    return table == first ? &keys : nullptr;
}

// One value of a JsonView, or nothing (a key the object does not have, an index past the end).
// Valid while its JsonView is neither changed nor destroyed.
class JsonRef {
public:
    JsonRef() = default;

    bool isUndefined() const { return view_ == nullptr; }
    bool isNull() const;
    bool isBool() const;
    // Any number (QJsonValue::isDouble).
    bool isNumber() const;
    // A number held as a whole number (Qt keeps 17, 17.0 and 1.7e1 so).
    bool isInteger() const;
    bool isString() const;
    // A text that must be decoded to compare it: it holds escapes, or it starts with a byte order
    // mark (which decoding drops, as QJsonDocument does for a text without escapes).
    bool hasEscapes() const;
    bool isArray() const;
    bool isObject() const;

    bool toBool() const;
    double toDouble() const;
    // The whole number of an integer value; 0 for anything else.
    qint64 toInteger() const;
    // The decoded text of a text value; empty for anything else.
    QString toString() const;
    // Whether this is a text equal to `text` (compared without decoding when it has no escapes).
    bool textEquals(QLatin1StringView text) const;
    // Whether this is a text that starts with `prefix`.
    bool textStartsWith(QLatin1StringView prefix) const;

    // A list's elements or an object's members (0 for anything else).
    qsizetype size() const;
    // Element `index` of a list.
    JsonRef at(qsizetype index) const;
    // The value of `key` in an object (of equal keys, the later one).
    JsonRef value(QLatin1StringView key) const;
    // For every key of `keys`, what value(key) gives, into values[i]: one pass over the members.
    void gather(const KeyIndex& keys, JsonRef* values) const;

    using Members = QVarLengthArray<struct JsonMember, 128>;
    // An object's members in the order a QJsonObject holds them: sorted by key, of equal keys only
    // the later one.
    Members members() const;
    // An object's members as the document lists them, equal keys included (cheaper, for a walk
    // whose outcome depends on neither order nor repeats).
    Members membersAsSent() const;

    // The value's bytes in the document, as sent.
    QByteArrayView text() const;
    // The value as QJsonValue (lists and objects are parsed again from their bytes).
    QJsonValue toJsonValue() const;

    // Iterates a list's elements.
    class ElementIterator {
    public:
        JsonRef operator*() const { return JsonRef(view_, index_); }
        ElementIterator& operator++();
        bool operator==(const ElementIterator&) const = default;

    private:
        friend class JsonRef;
        ElementIterator(const JsonView* view, quint32 index) : view_(view), index_(index) {}
        const JsonView* view_ = nullptr;
        quint32 index_ = 0;
    };
    struct Elements {
        ElementIterator first, last;
        ElementIterator begin() const { return first; }
        ElementIterator end() const { return last; }
    };
    // A list's elements, empty for anything else.
    Elements elements() const;

private:
    friend class JsonView;
    JsonRef(const JsonView* view, quint32 index) : view_(view), index_(index) {}
    const struct JsonToken* token() const;

    const JsonView* view_ = nullptr;
    quint32 index_ = 0;
};

struct JsonMember {
    JsonRef key;
    JsonRef value;
};

struct JsonToken {
    enum class Kind : quint8 { null, boolean, number, text, list, object };
    quint32 begin = 0; // first byte (a text's opening quote)
    quint32 end = 0;   // one past the last byte
    quint32 next = 0;  // the token after this value and everything it holds
    quint32 count = 0; // elements of a list, members of an object
    Kind kind = Kind::null;
    bool flag = false;  // a text: holds escapes; a boolean: true; a number: held as an integer
    qint64 integer = 0; // a number held as an integer
    double real = 0;    // any other number
};

class JsonView {
public:
    // Reads `bytes`, which must outlive this view and its values. False when QJsonDocument would
    // refuse the document; root() is then undefined.
    bool read(QByteArrayView bytes);
    JsonRef root() const { return tokens_.empty() ? JsonRef() : JsonRef(this, 0); }
    QByteArrayView bytes() const { return bytes_; }

private:
    friend class JsonRef;
    class Reader;
    QByteArrayView bytes_;
    std::vector<JsonToken> tokens_;
};

// A JsonView over its own copy of a value's JSON text: for values built in code (a record read back
// from its own output, a plain-text reply turned into pairs).
class JsonCopy {
public:
    explicit JsonCopy(const QJsonValue& value);
    // Undefined for an undefined value.
    JsonRef value() const { return value_; }

private:
    Q_DISABLE_COPY_MOVE(JsonCopy)
    QByteArray bytes_;
    JsonView view_;
    JsonRef value_;
};

// The accessors every record's reading calls for every field, here so that they inline.
inline const JsonToken* JsonRef::token() const {
    return view_ ? &view_->tokens_[index_] : nullptr;
}
inline bool JsonRef::isNull() const {
    return view_ && token()->kind == JsonToken::Kind::null;
}
inline bool JsonRef::isBool() const {
    return view_ && token()->kind == JsonToken::Kind::boolean;
}
inline bool JsonRef::isNumber() const {
    return view_ && token()->kind == JsonToken::Kind::number;
}
inline bool JsonRef::isInteger() const {
    return isNumber() && token()->flag;
}
inline bool JsonRef::isString() const {
    return view_ && token()->kind == JsonToken::Kind::text;
}
inline bool JsonRef::isArray() const {
    return view_ && token()->kind == JsonToken::Kind::list;
}
inline bool JsonRef::isObject() const {
    return view_ && token()->kind == JsonToken::Kind::object;
}
inline QByteArrayView JsonRef::text() const {
    if (!view_)
        return {};
    const JsonToken* t = token();
    return view_->bytes_.sliced(t->begin, t->end - t->begin);
}

} // namespace json

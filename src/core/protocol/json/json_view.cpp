#include "core/protocol/json/json_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace json {

namespace {
// QJsonDocument's limit: deeper documents are refused.
constexpr int nestingLimit = 1024;

using Kind = JsonToken::Kind;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Whether the text between `quoted`'s quotes starts with a byte order mark.
bool startsWithMark(QByteArrayView quoted) {
    return quoted.size() >= 5 && std::memcmp(quoted.data() + 1, "\xef\xbb\xbf", 3) == 0;
}

// A run of UTF-8 bytes between escapes, as characters. QString::fromUtf8 drops byte order marks at
// the start of what it decodes, but QJsonDocument decodes a text with escapes character by
// character and keeps every mark, so they are taken here before the rest is decoded.
QString utf8Run(const char* data, qsizetype size) {
    static constexpr char mark[] = "\xef\xbb\xbf";
    constexpr qsizetype markSize = sizeof mark - 1;
    qsizetype marks = 0;
    while (size - marks * markSize >= markSize && std::memcmp(data + marks * markSize, mark, markSize) == 0)
        ++marks;
    if (marks == 0)
        return QString::fromUtf8(data, size);
    return QString(marks, QChar(0xfeff)) +
           QString::fromUtf8(data + marks * markSize, size - marks * markSize);
}

// Steps over one UTF-8 sequence that starts with a byte ≥ 0x80; false when it is not a valid one
// (overlong forms, surrogates and code points beyond U+10FFFF are not).
bool skipUtf8(const char*& p, const char* end) {
    const auto byte = [](const char* at) { return static_cast<unsigned char>(*at); };
    const unsigned char lead = byte(p);
    int length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return false;
    }
    if (end - p < length)
        return false;
    if (byte(p + 1) < low || byte(p + 1) > high)
        return false;
    for (int i = 2; i < length; ++i) {
        if (byte(p + i) < 0x80 || byte(p + i) > 0xbf)
            return false;
    }
    p += length;
    return true;
}

// What QJsonDocument does with a number that is whole and within range: it keeps an integer.
bool wholeNumber(double value, qint64* whole) {
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!(value >= -limit && value < limit) || std::trunc(value) != value)
        return false;
    *whole = static_cast<qint64>(value);
    return true;
}

// Optional minus and decimal digits within the range of qint64 (what QByteArray::toLongLong takes
// from the characters a number can hold).
bool readInteger(const char* from, const char* to, qint64* value) {
    const bool negative = from < to && *from == '-';
    if (negative)
        ++from;
    if (from == to || to - from > 19)
        return false;
    quint64 magnitude = 0;
    for (const char* p = from; p < to; ++p) {
        if (!isDigit(*p))
            return false;
        magnitude = magnitude * 10 + quint64(*p - '0');
    }
    // 19 digits do not overflow 64 unsigned bits; the sign decides the limit.
    constexpr quint64 maxPositive = quint64(std::numeric_limits<qint64>::max());
    if (magnitude > maxPositive + (negative ? 1 : 0))
        return false;
    *value = negative ? qint64(0 - magnitude) : qint64(magnitude);
    return true;
}

// The number's double as QByteArray::toDouble gives it. Both conversions round correctly; they
// differ only in what they refuse (overflow, underflow, denormals), so anything but a plain normal
// result is left to Qt's own.
bool readDouble(const char* from, const char* to, double* value) {
    double parsed = 0;
    const auto [end, error] = std::from_chars(from, to, parsed);
    if (error == std::errc() && end == to && std::isnormal(parsed)) {
        *value = parsed;
        return true;
    }
    bool ok = false;
    parsed = QByteArrayView(from, to - from).toDouble(&ok);
    if (!ok)
        return false;
    *value = parsed;
    return true;
}

// Whether a key (its token and quoted bytes in place) must be decoded to compare it: it holds
// escapes or starts with a byte order mark, both rare.
bool decodedToCompare(const JsonToken& key, const char* quoted) {
    return key.flag || static_cast<unsigned char>(quoted[1]) == 0xef;
}

int compareKeys(JsonRef a, JsonRef b);
} // namespace

// Follows QJsonDocument's parser step by step, so that the same documents pass.
class JsonView::Reader {
public:
    Reader(QByteArrayView bytes, std::vector<JsonToken>& tokens)
        : start_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()), tokens_(tokens) {}

    bool document() {
        if (end_ - p_ > 3 && std::memcmp(p_, "\xef\xbb\xbf", 3) == 0)
            p_ += 3;
        const char token = nextToken();
        if (token == '[') {
            if (!list(p_ - 1))
                return false;
        } else if (token == '{') {
            if (!object(p_ - 1)) {
                return false;
            }
        } else {
            return false;
        }
        eatSpace();
        return p_ >= end_;
    }

private:
    bool eatSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
        return p_ < end_;
    }

    char nextToken() {
        if (!eatSpace())
            return 0;
        const char token = *p_++;
        switch (token) {
        case '[':
        case '{':
        case ':':
        case ',':
        case ']':
        case '}':
        case '"':
            return token;
        default:
            return 0;
        }
    }

    quint32 offset(const char* at) const { return static_cast<quint32>(at - start_); }

    quint32 push(Kind kind, const char* begin) {
        JsonToken& token = tokens_.emplace_back();
        token.kind = kind;
        token.begin = offset(begin);
        return static_cast<quint32>(tokens_.size() - 1);
    }

    void close(quint32 index, quint32 count) {
        JsonToken& token = tokens_[index];
        token.end = offset(p_);
        token.next = static_cast<quint32>(tokens_.size());
        token.count = count;
    }

    bool object(const char* begin) {
        if (++depth_ > nestingLimit)
            return false;
        const quint32 index = push(Kind::object, begin);
        quint32 count = 0;
        char token = nextToken();
        while (token == '"') {
            if (!text(p_ - 1))
                return false;
            if (nextToken() != ':' || !eatSpace() || !value())
                return false;
            ++count;
            token = nextToken();
            if (token != ',')
                break;
            token = nextToken();
            if (token == '}')
                return false;
        }
        if (token != '}')
            return false;
        --depth_;
        close(index, count);
        return true;
    }

    bool list(const char* begin) {
        if (++depth_ > nestingLimit)
            return false;
        const quint32 index = push(Kind::list, begin);
        quint32 count = 0;
        if (!eatSpace())
            return false;
        if (*p_ == ']') {
            nextToken();
        } else {
            while (true) {
                if (!eatSpace() || !value())
                    return false;
                ++count;
                const char token = nextToken();
                if (token == ']')
                    break;
                if (token != ',')
                    return false;
            }
        }
        --depth_;
        close(index, count);
        return true;
    }

    bool word(const char* begin, const char* rest, Kind kind, bool truth) {
        const auto length = static_cast<qsizetype>(std::strlen(rest));
        // Qt wants one byte more than the word: a document never ends inside a value.
        if (end_ - p_ < length + 1 || std::memcmp(p_, rest, length) != 0)
            return false;
        p_ += length;
        const quint32 index = push(kind, begin);
        tokens_[index].flag = truth;
        close(index, 0);
        return true;
    }

    bool value() {
        const char* begin = p_;
        switch (*p_++) {
        case 'n':
            return word(begin, "ull", Kind::null, false);
        case 't':
            return word(begin, "rue", Kind::boolean, true);
        case 'f':
            return word(begin, "alse", Kind::boolean, false);
        case '"':
            return text(begin);
        case '[':
            return list(begin);
        case '{':
            return object(begin);
        case ',':
        case ']':
        case '}':
            return false;
        default:
            --p_;
            return number();
        }
    }

    bool number() {
        const char* begin = p_;
        bool whole = true;
        if (p_ < end_ && *p_ == '-')
            ++p_;
        if (p_ < end_ && *p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && isDigit(*p_))
                ++p_;
        }
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            while (p_ < end_ && isDigit(*p_)) {
                whole = whole && *p_ == '0';
                ++p_;
            }
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            whole = false;
            ++p_;
            if (p_ < end_ && (*p_ == '-' || *p_ == '+'))
                ++p_;
            while (p_ < end_ && isDigit(*p_))
                ++p_;
        }
        if (p_ >= end_)
            return false;

        qint64 integer = 0;
        double real = 0;
        bool held = whole && readInteger(begin, p_, &integer);
        if (!held) {
            if (!readDouble(begin, p_, &real))
                return false;
            held = wholeNumber(real, &integer);
        }
        JsonToken& token = tokens_.emplace_back();
        token.kind = Kind::number;
        token.begin = offset(begin);
        token.end = offset(p_);
        token.next = static_cast<quint32>(tokens_.size());
        token.flag = held;
        if (held)
            token.integer = integer;
        else
            token.real = real;
        return true;
    }

    // `begin` is the opening quote, already passed.
    bool text(const char* begin) {
        bool escapes = false;
        while (p_ < end_) {
            const char c = *p_;
            if (c == '"')
                break;
            if (c == '\\') {
                escapes = true;
                if (++p_ >= end_)
                    return false;
                if (*p_++ == 'u') {
                    if (p_ > end_ - 4)
                        return false;
                    for (int i = 0; i < 4; ++i) {
                        if (!isHexDigit(*p_++))
                            return false;
                    }
                }
            } else if (static_cast<unsigned char>(c) < 0x80) {
                ++p_;
            } else if (!skipUtf8(p_, end_)) {
                return false;
            }
        }
        if (++p_ >= end_)
            return false;
        const quint32 index = push(Kind::text, begin);
        tokens_[index].flag = escapes;
        close(index, 0);
        return true;
    }

    const char* start_;
    const char* p_;
    const char* end_;
    std::vector<JsonToken>& tokens_;
    int depth_ = 0;
};

bool JsonView::read(QByteArrayView bytes) {
    bytes_ = bytes;
    // A view kept from one reply to the next (one per worker thread) keeps its token list's
    // capacity, but not what one outsized reply needed.
    constexpr std::size_t keptTokens = 4096;
    if (tokens_.capacity() > keptTokens)
        tokens_ = {};
    tokens_.clear();
    // A reply of a few kilobytes holds a few hundred values.
    tokens_.reserve(std::min(static_cast<std::size_t>(bytes.size() / 8 + 8), keptTokens));
    if (bytes.size() >= qsizetype(std::numeric_limits<quint32>::max()) ||
        !Reader(bytes, tokens_).document()) {
        tokens_.clear();
        return false;
    }
    return true;
}

bool JsonRef::hasEscapes() const {
    return isString() && (token()->flag || startsWithMark(text()));
}

bool JsonRef::toBool() const {
    return isBool() && token()->flag;
}

double JsonRef::toDouble() const {
    if (!isNumber())
        return 0.0;
    return token()->flag ? static_cast<double>(token()->integer) : token()->real;
}

qint64 JsonRef::toInteger() const {
    return isInteger() ? token()->integer : 0;
}

QString JsonRef::toString() const {
    if (!isString())
        return {};
    const QByteArrayView quoted = text();
    const QByteArrayView inner = quoted.sliced(1, quoted.size() - 2);
    // A text without escapes QJsonDocument decodes whole with QString::fromUtf8, which drops one
    // byte order mark at its start; the same call reads the same characters.
    if (!token()->flag)
        return QString::fromUtf8(inner);
    QString out;
    out.reserve(inner.size());
    const char* p = inner.data();
    const char* end = p + inner.size();
    while (p < end) {
        const char* run = p;
        while (p < end && *p != '\\')
            ++p;
        if (p > run)
            out += utf8Run(run, p - run);
        if (p >= end)
            break;
        const char escaped = p[1];
        p += 2;
        switch (escaped) {
        case 'b':
            out += QChar(0x8);
            break;
        case 'f':
            out += QChar(0xc);
            break;
        case 'n':
            out += QChar(0xa);
            break;
        case 'r':
            out += QChar(0xd);
            break;
        case 't':
            out += QChar(0x9);
            break;
        case 'u': {
            char16_t unit = 0;
            for (int i = 0; i < 4; ++i)
                unit = char16_t(unit << 4 | hexValue(p[i]));
            p += 4;
            // A lone surrogate stays as it is, as in QJsonDocument.
            out += QChar(unit);
            break;
        }
        default:
            // Any other escaped byte stands for itself, read as Latin-1.
            out += QChar(static_cast<unsigned char>(escaped));
            break;
        }
    }
    return out;
}

bool JsonRef::textEquals(QLatin1StringView other) const {
    if (!isString())
        return false;
    if (hasEscapes())
        return toString() == other;
    const QByteArrayView quoted = text();
    return quoted.size() == other.size() + 2 &&
           std::memcmp(quoted.data() + 1, other.data(), std::size_t(other.size())) == 0;
}

bool JsonRef::textStartsWith(QLatin1StringView prefix) const {
    if (!isString())
        return false;
    if (hasEscapes())
        return toString().startsWith(prefix);
    const QByteArrayView quoted = text();
    return quoted.size() >= prefix.size() + 2 &&
           std::memcmp(quoted.data() + 1, prefix.data(), std::size_t(prefix.size())) == 0;
}

qsizetype JsonRef::size() const {
    return isArray() || isObject() ? qsizetype(token()->count) : 0;
}

JsonRef::ElementIterator& JsonRef::ElementIterator::operator++() {
    index_ = view_->tokens_[index_].next;
    return *this;
}

JsonRef::Elements JsonRef::elements() const {
    if (!isArray())
        return {ElementIterator(nullptr, 0), ElementIterator(nullptr, 0)};
    return {ElementIterator(view_, index_ + 1), ElementIterator(view_, token()->next)};
}

JsonRef JsonRef::at(qsizetype index) const {
    if (!isArray() || index < 0 || index >= size())
        return {};
    quint32 at = index_ + 1;
    for (qsizetype i = 0; i < index; ++i)
        at = view_->tokens_[at].next;
    return JsonRef(view_, at);
}

JsonRef JsonRef::value(QLatin1StringView key) const {
    if (!isObject())
        return {};
    // Called once per field of a record, over every member: a key is first told apart by its
    // length and bytes as it stands in the reply. Only a key with escapes or a leading byte order
    // mark (both rare) must be decoded to compare it.
    const std::vector<JsonToken>& tokens = view_->tokens_;
    const char* bytes = view_->bytes_.data();
    const quint32 quotedSize = quint32(key.size()) + 2;
    JsonRef found;
    quint32 at = index_ + 1;
    for (quint32 i = 0, count = tokens[index_].count; i < count; ++i) {
        const JsonToken& k = tokens[at];
        const char* quoted = bytes + k.begin;
        if (decodedToCompare(k, quoted)) {
            if (JsonRef(view_, at).textEquals(key))
                found = JsonRef(view_, at + 1);
        } else if (k.end - k.begin == quotedSize &&
                   std::memcmp(quoted + 1, key.data(), std::size_t(key.size())) == 0) {
            found = JsonRef(view_, at + 1);
        }
        at = tokens[at + 1].next;
    }
    return found;
}

void JsonRef::gather(const KeyIndex& keys, JsonRef* values) const {
    for (int i = 0; i < keys.size(); ++i)
        values[i] = {};
    if (!isObject())
        return;
    const std::vector<JsonToken>& tokens = view_->tokens_;
    const char* bytes = view_->bytes_.data();
    quint32 at = index_ + 1;
    // A later member of the same key overwrites an earlier one, as value() finds the later one.
    for (quint32 i = 0, count = tokens[index_].count; i < count; ++i) {
        const JsonToken& k = tokens[at];
        const char* quoted = bytes + k.begin;
        if (decodedToCompare(k, quoted)) {
            const JsonRef key(view_, at);
            for (int f = 0; f < keys.size(); ++f) {
                if (key.textEquals(QLatin1StringView(keys.key(f))))
                    values[f] = JsonRef(view_, at + 1);
            }
        } else if (const int f = keys.find(QByteArrayView(quoted + 1, k.end - k.begin - 2)); f >= 0) {
            values[f] = JsonRef(view_, at + 1);
        }
        at = tokens[at + 1].next;
    }
    for (const auto& [again, first] : keys.repeats_)
        values[again] = values[first];
}

KeyIndex::KeyIndex(std::vector<QByteArray> keys) : keys_(std::move(keys)) {
    quint32 size = 8;
    while (size < 2 * keys_.size())
        size *= 2;
    mask_ = size - 1;
    slots_.assign(size, -1);
    for (int i = 0; i < int(keys_.size()); ++i) {
        // A key listed twice is found at its first place; gather copies its value to the others.
        if (const int first = find(keys_[std::size_t(i)]); first >= 0) {
            repeats_.emplace_back(i, first);
            continue;
        }
        quint32 slot = hashOf(keys_[std::size_t(i)]) & mask_;
        while (slots_[slot] >= 0)
            slot = (slot + 1) & mask_;
        slots_[slot] = qint16(i);
    }
}

quint32 KeyIndex::hashOf(QByteArrayView key) {
    // Keys are short: FNV-1a over every byte.
    quint32 hash = 2166136261u;
    for (const char c : key)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

int KeyIndex::find(QByteArrayView key) const {
    for (quint32 slot = hashOf(key) & mask_;; slot = (slot + 1) & mask_) {
        const qint16 i = slots_[slot];
        if (i < 0)
            return -1;
        const QByteArray& candidate = keys_[std::size_t(i)];
        if (candidate.size() == key.size() &&
            std::memcmp(candidate.constData(), key.data(), std::size_t(key.size())) == 0)
            return i;
    }
}

JsonRef::Members JsonRef::membersAsSent() const {
    Members members;
    if (!isObject())
        return members;
    quint32 at = index_ + 1;
    for (quint32 i = 0; i < token()->count; ++i) {
        members.append(JsonMember{JsonRef(view_, at), JsonRef(view_, at + 1)});
        at = view_->tokens_[at + 1].next;
    }
    return members;
}

JsonRef::Members JsonRef::members() const {
    Members members = membersAsSent();
    std::stable_sort(members.begin(), members.end(),
                     [](const JsonMember& a, const JsonMember& b) { return compareKeys(a.key, b.key) < 0; });
    // Of equal keys (now side by side, in document order) the last one stays.
    qsizetype kept = 0;
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && compareKeys(members[i].key, members[i + 1].key) == 0)
            continue;
        members[kept++] = members[i];
    }
    members.resize(kept);
    return members;
}

QJsonValue JsonRef::toJsonValue() const {
    if (!view_)
        return QJsonValue(QJsonValue::Undefined);
    switch (token()->kind) {
    case Kind::null:
        return QJsonValue(QJsonValue::Null);
    case Kind::boolean:
        return token()->flag;
    case Kind::number:
        return token()->flag ? QJsonValue(token()->integer) : QJsonValue(token()->real);
    case Kind::text:
        return toString();
    case Kind::list:
        return QJsonDocument::fromJson(text().toByteArray()).array();
    case Kind::object:
        return QJsonDocument::fromJson(text().toByteArray()).object();
    }
    return {};
}

JsonCopy::JsonCopy(const QJsonValue& value) {
    if (value.isUndefined())
        return;
    // Written as the one element of a list, so that a plain value has a document too.
    bytes_ = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    if (view_.read(bytes_))
        value_ = view_.root().at(0);
}

namespace {
// QJsonObject's key order: by code point, except that two keys that both hold escapes compare by
// their UTF-16 code units. A key without escapes is ordered by its bytes, a leading byte order
// mark included, although reading it as a text drops the mark: so does QJsonDocument.
int compareKeys(JsonRef a, JsonRef b) {
    const auto escaped = [](JsonRef key) {
        const QByteArrayView quoted = key.text();
        return std::memchr(quoted.data(), '\\', std::size_t(quoted.size())) != nullptr;
    };
    if (!escaped(a) && !escaped(b)) {
        // UTF-8 bytes sort as their code points.
        const QByteArrayView x = a.text();
        const QByteArrayView y = b.text();
        const QByteArrayView xi = x.sliced(1, x.size() - 2);
        const QByteArrayView yi = y.sliced(1, y.size() - 2);
        const int c = std::memcmp(xi.data(), yi.data(), std::size_t(std::min(xi.size(), yi.size())));
        if (c != 0)
            return c;
        return xi.size() < yi.size() ? -1 : (xi.size() > yi.size() ? 1 : 0);
    }
    if (escaped(a) && escaped(b))
        return a.toString().compare(b.toString());
    // Every character counts here, a leading byte order mark of a key without escapes included.
    // (A lone surrogate counts as its own value, where QString::toUcs4 would make it U+FFFD.)
    const auto characters = [&escaped](JsonRef key) {
        if (escaped(key)) {
            const QString text = key.toString();
            QList<uint> points;
            points.reserve(text.size());
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text.at(i);
                if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                    points.append(QChar::surrogateToUcs4(c, text.at(++i)));
                else
                    points.append(c.unicode());
            }
            return points;
        }
        const QByteArrayView quoted = key.text();
        return utf8Run(quoted.data() + 1, quoted.size() - 2).toUcs4();
    };
    const QList<uint> x = characters(a);
    const QList<uint> y = characters(b);
    if (std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end()))
        return -1;
    return x == y ? 0 : 1;
}
} // namespace

} // namespace json

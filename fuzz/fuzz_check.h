#pragma once

// Shared by the fuzz targets: invariant checks that stop the run with a readable line, and the
// conversion of fuzzer bytes into the text the parsers take.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken invariant: report it and abort, which libFuzzer records as a crash with its input.
#define FUZZ_CHECK(condition, what)                                                                          \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "invariant broken at %s:%d: %s (%s)\n", __FILE__, __LINE__, #condition,     \
                         what);                                                                              \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

inline QByteArray fuzzBytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Text as the program receives it from a file or a line edit: UTF-8 decoded, bad bytes replaced.
inline QString fuzzText(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Whether two JSON objects hold the same members. QJsonObject's own == depends on how its keys are
// stored: an object parsed from text and one built key by key from it compare unequal when a key
// holds a character at or above U+E000 (a byte order mark, say), although every member is the
// same. The variant maps compare members by key and value.
inline bool sameMembers(const QJsonObject& a, const QJsonObject& b) {
    return a.toVariantMap() == b.toVariantMap();
}

// Whether some object in `value` holds two members that its iteration names alike. Qt keeps a key
// that starts with a byte order mark (written without escapes) apart from the same key without
// the mark, since it orders and finds keys by their stored bytes, but its iteration gives both
// without the mark: a reading of the tree through its members' names cannot tell them apart.
inline bool hasMembersOfOneName(const QJsonValue& value) {
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(),
                           [](const QJsonValue& v) { return hasMembersOfOneName(v); });
    }
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    QSet<QString> names;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (names.contains(it.key()) || hasMembersOfOneName(it.value()))
            return true;
        names.insert(it.key());
    }
    return false;
}

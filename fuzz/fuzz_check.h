#pragma once

// Shared by the fuzz targets: invariant checks that stop the run with a readable line, and the
// conversion of fuzzer bytes into the text the parsers take.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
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

namespace fuzz_detail {
inline bool sameNames(const QJsonValue& a, const QJsonValue& b) {
    if (a.isArray() && b.isArray()) {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!sameNames(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    if (a.isObject() && b.isObject()) {
        const QJsonObject x = a.toObject(), y = b.toObject();
        if (x.size() != y.size())
            return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i.key() != j.key() || !sameNames(i.value(), j.value()))
                return false;
        }
        return true;
    }
    return a.isArray() == b.isArray() && a.isObject() == b.isObject();
}
} // namespace fuzz_detail

// Whether Qt reads back from its own text of `object` members of the same names, in the same
// order, at every depth. Its text can rename members: a key that starts with a byte order mark
// goes out without escapes and comes back without the mark, and a key Qt held apart from the same
// key without the mark (it orders and finds keys by their stored bytes) comes back as one with
// it. A reading of the tree through that text then sees other members than the tree holds.
inline bool qtTripKeepsNames(const QJsonObject& object) {
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return fuzz_detail::sameNames(object, QJsonDocument::fromJson(text).object());
}

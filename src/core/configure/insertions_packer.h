#pragma once

// Worker-name templates: literal text with insertions named in braces, such as rig.{ip3}x{ip4}.
// A template is parsed once into one function per part; applying it to an object joins the texts
// of its parts.

#include "core/util/app_exception.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

// One parsed template part: literal text, or the name of an insertion (without its braces).
struct InsertionPart {
    bool isInsertion = false;
    QString text;
    bool operator==(const InsertionPart&) const = default;
};

// Splits a template into parts from the left, handing each to `onPart` as soon as it is known, so
// that a caller that rejects a part stops the scan there and the first problem from the left is
// the one reported. Throws AppException on a brace without its partner.
void parseInsertionParts(const QString& text, const std::function<void(InsertionPart)>& onPart);

// The allowed insertions by name, in the order the operator is told about them.
template <typename T>
using InsertionTable = std::vector<std::pair<QString, std::function<QString(const T&)>>>;

template <typename T> class InsertionsPacker {
public:
    using PartFunction = std::function<QString(const T&)>;

    InsertionsPacker() = default;
    explicit InsertionsPacker(std::vector<PartFunction> parts) : parts_(std::move(parts)) {}

    // Throws AppException with the text shown to the operator.
    static InsertionsPacker parse(const QString& text, const InsertionTable<T>& table) {
        std::vector<PartFunction> parts;
        parseInsertionParts(text, [&](InsertionPart part) {
            if (!part.isInsertion) {
                parts.push_back([literal = std::move(part.text)](const T&) { return literal; });
                return;
            }
            for (const auto& [name, function] : table) {
                if (name == part.text) {
                    parts.push_back(function);
                    return;
                }
            }
            QStringList names;
            for (const auto& entry : table)
                names.append(entry.first);
            throw AppException(QStringLiteral("Not supported insertion: {") + part.text +
                               QStringLiteral("}, allowed: ") + names.join(QStringLiteral(", ")));
        });
        return InsertionsPacker(std::move(parts));
    }

    std::size_t partCount() const { return parts_.size(); }

    QString apply(const T& value) const {
        QString result;
        for (const auto& part : parts_)
            result += part(value);
        return result;
    }

private:
    std::vector<PartFunction> parts_;
};

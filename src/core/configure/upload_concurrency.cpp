/*
 * Keeps one field text shared by all instances and an amount per instance. Edits enter through
 * changeText, which stores the text and then ends in set, where text and amount are brought into
 * line and announced.
 */
#include "core/configure/upload_concurrency.h"

#include <optional>

namespace {
QString& sharedThreadText() {
    static QString text = QStringLiteral("5");
    return text;
}

// A whole decimal number made of digits only, as the field can hold at most five of them.
std::optional<int> parseWholeNumber(const QString& text) {
    // Nine digits give at most 999999999, which fits an int, so the loop cannot overflow.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}
} // namespace

UploadConcurrency::UploadConcurrency(QObject* parent)
    : QObject(parent), state_(parseWholeNumber(sharedThreadText()).value_or(0)) {}

QString UploadConcurrency::text() {
    return sharedThreadText();
}

void UploadConcurrency::resetSharedText() {
    sharedThreadText() = QStringLiteral("5");
}

void UploadConcurrency::set(int amount) {
    const QString wanted = amount != 0 ? QString::number(amount) : QString();
    if (sharedThreadText() != wanted) {
        sharedThreadText() = wanted;
        Q_EMIT textChanged(wanted);
    }
    state_ = amount;
    Q_EMIT stateChanged(amount);
}

void UploadConcurrency::setAndSelect() {
    set(1);
    Q_EMIT selectAllRequested();
}

void UploadConcurrency::changeText(const QString& text) {
    // Stored first so that set compares with what was typed: "12" matches and stays silent, while
    // "007" differs from "7" and is corrected through textChanged.
    sharedThreadText() = text;
    if (const auto number = parseWholeNumber(text))
        set(*number);
    else
        setAndSelect();
}

/*
 * Turns texts, durations and dates into display forms and maps blank text to an absent value. The
 * functions keep no state; the two formatters share the zero-padding helpers in the unnamed
 * namespace.
 */
#include "core/util/text_helpers.h"

QString capitalize(const QString& text) {
    if (text.isEmpty())
        return text;
    return text.left(1).toUpper() + text.mid(1).toLower();
}

std::optional<QString> nullIfEmpty(const QString& text) {
    // Trimming serves the test only: a text that passes is returned with its outer white space.
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> nullIfEmpty(const std::optional<QString>& text) {
    return text ? nullIfEmpty(*text) : std::nullopt;
}

namespace {
QString twoDigits(qint64 n) {
    return n >= 10 ? QString::number(n) : u'0' + QString::number(n);
}
QString threeDigits(qint64 n) {
    return QString::number(n).rightJustified(3, u'0');
}
} // namespace

QString toUserString(std::chrono::microseconds duration) {
    const qint64 d = duration.count();
    const qint64 days = d / 86'400'000'000LL;
    const QString prefix = days < 1 ? QString() : QString::number(days) + QStringLiteral(" days, ");
    // Each field is the total in its own unit less the larger unit's total converted to it: 93,784
    // s is 1 day, 26 - 24 = 2 h, 1563 - 1560 = 3 min and 93,784 - 93,780 = 4 s.
    qint64 hours = d / 3'600'000'000LL - days * 24;
    qint64 minutes = d / 60'000'000LL - (d / 3'600'000'000LL) * 60;
    qint64 seconds = d / 1'000'000LL - (d / 60'000'000LL) * 60;
    if (hours < 0)
        hours += 24;
    if (minutes < 0)
        minutes += 60;
    if (seconds < 0)
        seconds += 60;
    return prefix + QString::number(hours) + u':' + twoDigits(minutes) + u':' + twoDigits(seconds);
}

QString toUserDateTimeString(const QDateTime& dateTime) {
    static const char* const months[] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    // Needs a valid date: months count from 1, so the table index is one less.
    return QString::fromLatin1(months[date.month() - 1]) + u' ' + QString::number(date.day()) +
           QStringLiteral(", ") + QString::number(date.year()) + u' ' + QString::number(time.hour()) + u':' +
           twoDigits(time.minute()) + u':' + twoDigits(time.second()) + u'.' + threeDigits(time.msec());
}

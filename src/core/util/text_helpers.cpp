#include "core/util/text_helpers.h"

#include <algorithm>
#include <charconv>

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
// The decimal digits of n at `at` (room for 20 characters); returns the end.
char* appendNumber(char* at, qint64 n) {
    return std::to_chars(at, at + 20, n).ptr;
}
// The same with a leading 0 below 10 (room for 21 characters).
char* appendTwoDigits(char* at, qint64 n) {
    if (n < 10)
        *at++ = '0';
    return appendNumber(at, n);
}
QString twoDigits(qint64 n) {
    char text[24];
    return QString::fromLatin1(text, appendTwoDigits(text, n) - text);
}
QString threeDigits(qint64 n) {
    return QString::number(n).rightJustified(3, u'0');
}
} // namespace

QString toUserString(std::chrono::microseconds duration) {
    const qint64 d = duration.count();
    const qint64 days = d / 86'400'000'000LL;
    qint64 hours = d / 3'600'000'000LL - days * 24;
    qint64 minutes = d / 60'000'000LL - (d / 3'600'000'000LL) * 60;
    qint64 seconds = d / 1'000'000LL - (d / 60'000'000LL) * 60;
    if (hours < 0)
        hours += 24;
    if (minutes < 0)
        minutes += 60;
    if (seconds < 0)
        seconds += 60;
    // Written into one buffer: the fleet table formats every miner's uptime at every refresh.
    char text[128];
    char* at = text;
    if (days >= 1) {
        at = appendNumber(at, days);
        at = std::copy_n(" days, ", 7, at);
    }
    at = appendNumber(at, hours);
    *at++ = ':';
    at = appendTwoDigits(at, minutes);
    *at++ = ':';
    at = appendTwoDigits(at, seconds);
    return QString::fromLatin1(text, at - text);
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

namespace {
bool isBreakOrControl(QChar c) {
    const auto category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}
} // namespace

bool hasControlCharacters(QStringView text) {
    return std::any_of(text.begin(), text.end(), isBreakOrControl);
}

QString boundedLine(const QString& text, qsizetype maxChars) {
    if (text.size() <= maxChars && !hasControlCharacters(text))
        return text;
    return boundedLine(QStringView(text), maxChars);
}

QString boundedLine(QStringView text, qsizetype maxChars) {
    maxChars = std::max<qsizetype>(maxChars, 1);
    // One more character than fits tells whether the text must be cut; the rest is never read.
    QString line;
    line.reserve(std::min(text.size(), maxChars + 1));
    // A run of white space is kept as it is unless it holds a control character or a line break:
    // then it becomes one space, or nothing at either end of the text.
    qsizetype runStart = -1;
    bool runHasControl = false;
    const auto endRun = [&](qsizetype end, bool atTextEnd) {
        if (runStart < 0)
            return;
        if (!runHasControl)
            line += text.sliced(runStart, end - runStart);
        else if (!line.isEmpty() && !atTextEnd)
            line += u' ';
        runStart = -1;
        runHasControl = false;
    };
    for (qsizetype i = 0; i < text.size() && line.size() <= maxChars; ++i) {
        const QChar c = text[i];
        const bool control = isBreakOrControl(c);
        if (control || c.isSpace()) {
            if (runStart < 0)
                runStart = i;
            runHasControl = runHasControl || control;
            continue;
        }
        endRun(i, false);
        line += c;
    }
    endRun(text.size(), true);
    if (line.size() <= maxChars)
        return line;
    line.truncate(maxChars - 1);
    if (!line.isEmpty() && line.back().isHighSurrogate())
        line.chop(1);
    while (!line.isEmpty() && line.back().isSpace())
        line.chop(1);
    return line + u'\u2026';
}

/*
 * Turns the version, build number and build date macros into numbers, text and a QDateTime. The
 * version is split again on each call, while the date is parsed on first use and kept.
 */
#include "gui/app_info/constants.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

#ifndef VANTORQ_BUILD_NUMBER
#define VANTORQ_BUILD_NUMBER 0
#endif

namespace Constants {
namespace {
// A missing or non-numeric part gives 0, so a version of "1.4" has patch 0.
int versionPart(int index) {
    const QStringList parts = QStringLiteral(VANTORQ_VERSION).split(u'.');
    return parts.value(index).toInt();
}
} // namespace

int major() {
    return versionPart(0);
}
int minor() {
    return versionPart(1);
}
int patch() {
    return versionPart(2);
}
int build() {
    return VANTORQ_BUILD_NUMBER;
}

QString versionString() {
    return QStringLiteral("%1.%2.%3 (build: %4)").arg(major()).arg(minor()).arg(patch()).arg(build());
}

QDateTime parseBuildDate(const QString& text) {
    QString iso = text.trimmed();
    // Qt's ISO parser is given a T between date and time, so "2023-09-01 12:30:00" has the space
    // at index 10 replaced.
    if (iso.size() > 10 && iso.at(10) == u' ')
        iso[10] = u'T';
    // Digits past the milliseconds (a build may write microseconds) are dropped, not rounded.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    iso.replace(fraction, QStringLiteral("\\1"));
    QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // Text without a zone is parsed as local time. setTimeZone keeps the clock reading and changes
    // only the zone, so 12:30 becomes 12:30 UTC.
    if (parsed.isValid() && parsed.timeSpec() == Qt::LocalTime && !iso.endsWith(u'Z') &&
        !iso.contains(QRegularExpression(QStringLiteral("[+-]\\d\\d:?\\d\\d$"))))
        parsed.setTimeZone(QTimeZone::utc());
    return parsed;
}

const QDateTime& date() {
    static const QDateTime parsed = parseBuildDate(QStringLiteral(VANTORQ_BUILD_DATE));
    return parsed;
}
} // namespace Constants

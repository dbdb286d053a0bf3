#pragma once

// The version and build date, fixed when the program is built.

#include <QDateTime>
#include <QString>

namespace Constants {
int major();
int minor();
int patch();
int build();
// major.minor.patch (build: N), for example 1.4.2 (build: 57).
QString versionString();
// The build date, parsed once from the ISO 8601 text set by the build (UTC when no zone is given).
const QDateTime& date();
// Parses a build-date text; invalid when it is not ISO 8601.
QDateTime parseBuildDate(const QString& text);
} // namespace Constants

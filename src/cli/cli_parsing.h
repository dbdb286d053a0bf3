#pragma once

// The shared shape of the subcommands' argument parsing.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace CliParsing {
// Parses `arguments` (the words after the subcommand). Returns false when help was asked for,
// after printing it (with `usage` as its first line) on standard output; throws UsageError on
// an unknown option or a missing value, and on a credential given on the command line itself.
bool parse(QCommandLineParser& parser, const QString& subcommand, const QString& usage,
           const QStringList& arguments);
} // namespace CliParsing

#pragma once

// Where the command-line program writes: data to standard output, messages to standard error,
// both UTF-8.

#include <QByteArray>
#include <QString>

namespace CliOutput {
void data(const QByteArray& bytes);
void line(const QString& text);
void message(const QString& text);
// A line on standard error that the next one replaces (a progress line on a terminal).
void progress(const QString& text);
} // namespace CliOutput

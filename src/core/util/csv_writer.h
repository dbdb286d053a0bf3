#pragma once

// Comma-separated text as spreadsheets read it (RFC 4180): fields with a comma, a quote or a line
// break are quoted with inner quotes doubled, lines end with CR LF, the text is UTF-8 with a byte
// order mark (so spreadsheets on Windows take it as UTF-8). A text field that a spreadsheet would
// run as a formula (starting with "=", "+", "-", "@", a tab or a carriage return) gets a leading
// apostrophe and is shown as the text it is; number fields are written as plain numbers.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct CsvCell {
    QString text;
    // A number written in the C locale: never quoted, never made inert.
    bool number = false;

    static CsvCell textCell(QString text) { return {std::move(text), false}; }
    // Whole numbers without decimals, others with up to `decimals` (trailing zeros dropped).
    static CsvCell numberCell(double value, int decimals = 2);
    static CsvCell empty() { return {}; }
    bool operator==(const CsvCell&) const = default;
};

namespace Csv {
// A text a spreadsheet would run as a formula, with the leading apostrophe that makes it inert; any
// other text as it is. The CSV fields and the fleet table's Copy share this one rule.
QString inert(QString text);
// One field as written: quoted when needed, inert when it would be a formula.
QString field(const CsvCell& cell);
// The whole document: a header row of titles, then the rows.
QByteArray document(const QStringList& header, const QList<QList<CsvCell>>& rows);
// Replaces the file at `path` in one step (a temporary file renamed over it): a failed write
// leaves the earlier file as it was. The failure's text, or absent on success.
std::optional<QString> writeAtomically(const QString& path, const QByteArray& bytes);
} // namespace Csv

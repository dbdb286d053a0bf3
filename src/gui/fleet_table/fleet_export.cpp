#include "gui/fleet_table/fleet_export.h"

#include "core/miners/miner_export.h"
#include "core/util/csv_writer.h"

#include <QRegularExpression>

namespace FleetExport {
QByteArray csv(const QList<MinerSnapshotPtr>& rows, const QList<MinerFieldEnum>& fields) {
    QStringList header;
    for (const auto field : fields)
        header += MinerExport::titles(field);
    QList<QList<CsvCell>> cells;
    cells.reserve(rows.size());
    for (const auto& row : rows) {
        QList<CsvCell> line;
        line.reserve(header.size());
        // Titles and cells are appended field by field in the same order, so a field must yield as
        // many cells as titles.
        for (const auto field : fields)
            line += MinerExport::cells(field, row->readings());
        cells.append(std::move(line));
    }
    return Csv::document(header, cells);
}

QString tabSeparated(const QList<MinerSnapshotPtr>& rows, const QList<MinerFieldEnum>& fields) {
    static const QRegularExpression breaks(QStringLiteral("[\\t\\r\\n]+"));
    QString text;
    for (const auto& row : rows) {
        QStringList cells;
        for (const auto field : fields) {
            QString cell;
            if (field == MinerFieldEnum::lockState)
                cell = row->readings().unlocked ? QStringLiteral("Unlocked") : QStringLiteral("Locked");
            else
                cell = row->text(field);
            // A pasted cell is read by the spreadsheet as a typed one: a formula-like text is made
            // inert as in the CSV, a plain number (a negative one too) stays a number.
            bool number = false;
            cell.toDouble(&number);
            if (!number)
                cell = Csv::inert(std::move(cell));
            cells.append(cell.replace(breaks, QStringLiteral(" ")));
        }
        text += cells.join(u'\t') + u'\n';
    }
    return text;
}
} // namespace FleetExport

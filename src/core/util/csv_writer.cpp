#include "core/util/csv_writer.h"

#include <QSaveFile>
#include <cmath>

CsvCell CsvCell::numberCell(double value, int decimals) {
    if (!std::isfinite(value))
        return empty();
    QString text = QString::number(value, 'f', decimals);
    // Zeros are dropped only after a decimal point: 2.50 becomes 2.5 and 3.00 becomes 3, but 100
    // written with no decimals must keep its zeros.
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    // A small negative such as -0.001 rounds to -0.00, which the trimming has turned into -0.
    if (text == QStringLiteral("-0"))
        text = QStringLiteral("0");
    return {text, true};
}

namespace Csv {
QString inert(QString text) {
    if (!text.isEmpty()) {
        const QChar first = text.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
            first == u'\r')
            text.prepend(u'\'');
    }
    return text;
}

QString field(const CsvCell& cell) {
    if (cell.number)
        return cell.text;
    QString text = inert(cell.text);
    const bool quote =
        text.contains(u',') || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r');
    if (!quote)
        return text;
    text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

QByteArray document(const QStringList& header, const QList<QList<CsvCell>>& rows) {
    QString text;
    auto line = [&text](const QList<CsvCell>& cells) {
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0)
                text += u',';
            text += field(cells[i]);
        }
        text += QStringLiteral("\r\n");
    };
    QList<CsvCell> titles;
    titles.reserve(header.size());
    for (const QString& title : header)
        titles.append(CsvCell::textCell(title));
    line(titles);
    for (const auto& row : rows)
        line(row);
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

std::optional<QString> writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // A short write counts as a failure too, so a truncated document is never committed.
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}
} // namespace Csv

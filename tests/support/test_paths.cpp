// The build's absolute paths reach this file only, so that the test sources compile to the same
// objects in every checkout folder and ccache can share them.
#include "support/test_support.h"

#include <QFile>
#include <gtest/gtest.h>

QString testDataPath(const QString& relative) {
    return QStringLiteral(VANTORQ_TEST_DATA_DIR) + u'/' + relative;
}

QString appExecutablePath() {
    return QStringLiteral(VANTORQ_APP_PATH);
}

QByteArray readTestFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "cannot read " << path.toStdString();
    return file.readAll();
}

QMap<QString, QString> readNameTable(const QString& path) {
    QMap<QString, QString> table;
    for (const QByteArray& line : readTestFile(path).split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab > 0)
            table.insert(QString::fromUtf8(line.left(tab)), QString::fromUtf8(line.mid(tab + 1)));
    }
    return table;
}

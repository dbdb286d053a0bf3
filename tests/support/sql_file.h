#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <functional>
#include <gtest/gtest.h>

// Runs `fn` with a direct connection to the SQLite file at `path`, closed before returning.
inline void withSql(const QString& path, const std::function<void(QSqlQuery&)>& fn) {
    const QString name = QStringLiteral("test-direct");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        fn(q);
    }
    QSqlDatabase::removeDatabase(name);
}

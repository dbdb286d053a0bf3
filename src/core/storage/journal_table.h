#pragma once

// A bounded journal kept in its own table of the program's SQLite file (the range store's file):
// rows with a unique key, a time and an opaque payload, in the order they were first written.
// Writing a row whose key exists replaces its time and payload in place. After every write the
// table is pruned to its bound: rows older than the newest written time minus `maxAgeMs`, then all
// but the last `maxRows` rows.
//
// A journal never harms the range list: it has its own table and its own transactions, and a
// journal table that cannot be read (wrong shape, another schema version) is renamed aside
// ("<table>_damaged_<time>") and started afresh; when even that fails, the journal is off for the
// run. Either way its owner is told once, through the journal's own problem handler. Payloads are
// the owner's: one that does not decode is the owner's to skip.
//
// All work runs on the store's storage thread, in the order it was asked for, behind the range
// list's own saves.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

struct JournalSpec {
    // The table's name: letters, digits and underscores.
    QString table;
    // The shape of the rows' payloads; a table written with another version is put aside.
    int version = 1;
    // At most this many rows are kept (the last written).
    int maxRows = 500;
    // Rows this much older than the newest written time are dropped; 0 keeps rows of any age.
    qint64 maxAgeMs = 0;
    // How the operator calls it, in problem texts ("task history").
    QString title;
};

struct JournalRow {
    QString key;
    // Milliseconds since the epoch (UTC): what the age bound measures.
    qint64 timeMs = 0;
    QByteArray payload;
    bool operator==(const JournalRow&) const = default;
};

class JournalTable {
public:
    virtual ~JournalTable() = default;

    virtual const JournalSpec& spec() const = 0;
    // Every row, oldest first. Empty when the journal is off.
    virtual QCoro::Task<QList<JournalRow>> readAll() = 0;
    // Inserts or replaces the rows in one transaction, then prunes. Completes when written; a
    // failure is reported to the problem handler (once per series of failures), never thrown.
    virtual QCoro::Task<void> write(QList<JournalRow> rows) = 0;
    virtual QCoro::Task<void> remove(QStringList keys) = 0;
    // Receives, on the calling thread, each text the operator must be told. Problems found before a
    // handler is set are delivered when it is set.
    virtual void setProblemHandler(std::function<void(const QString&)> handler) = 0;
};

using JournalTablePtr = std::shared_ptr<JournalTable>;

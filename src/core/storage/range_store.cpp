/*
 * Keeps the range list and a set of journals in one SQLite file, with the database work done on a
 * thread of its own. Calls on the store or on a journal handle queue a closure to the worker,
 * which runs them in order, opens the file at the first one that needs it and posts each answer
 * back to an object in the store's own thread. Saves are numbered, so the worker can skip one that
 * a newer save has overtaken, and the newer one's answer completes both. Closing goes through the
 * same queue: earlier requests finish first, then the thread ends and the remaining answers are
 * delivered.
 */
#include "core/storage/range_store.h"

#include "core/storage/ip_range_info_adapter.h"
#include "core/util/app_exception.h"
#include "core/util/external_result.h"
#include "core/util/platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <vector>

namespace {
// Marks the file as ours, so a foreign SQLite file is recognised instead of being written into.
constexpr int storeApplicationId = 0x56545131; // "VTQ1"
constexpr int storeSchemaVersion = 1;

// Qt keeps connections in one process-wide table by name, and adding a name again replaces the
// earlier connection, so every worker takes its own number: range-store-0, range-store-1.
std::atomic<int> connectionCounter{0};

// SQLite's primary result codes that mean the file's content is broken (as opposed to the file
// being unreachable or busy).
bool isDamageCode(const QSqlError& error) {
    // SQLite's extended codes carry the primary code in the low byte: 267 & 0xff is 11, so it
    // counts as damage too. An error without a numeric code leaves ok false and is not damage.
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == 11 /* SQLITE_CORRUPT */ || code == 26 /* SQLITE_NOTADB */);
}

// The database's own words come first, then Qt's combined text, then a fixed phrase, so a message
// built from this has a reason in it.
QString sqlText(const QSqlError& error) {
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// The flag decides what ensureOpen does with the file: damaged means it is moved aside and
// replaced by a new one, otherwise it stays where it is and the store gives up for this run.
struct OpenFailure {
    bool damaged;
    QString reason;
};

// Lives in the storage thread; owns the connection. Every call arrives in order through the
// thread's event queue.
class StoreWorker : public QObject {
public:
    using Reply = std::function<void()>;

    // Runs in the creating thread and only stores its arguments. The connection itself must wait
    // for ensureOpen, because Qt allows a connection to be used only in the thread that created
    // it.
    StoreWorker(QString path, std::shared_ptr<std::atomic<quint64>> latestSave, QObject* replyTo,
                std::function<void(const QString&)> onProblem)
        : path_(std::move(path)), latestSave_(std::move(latestSave)), replyTo_(replyTo),
          onProblem_(std::move(onProblem)),
          connection_(QStringLiteral("range-store-%1").arg(connectionCounter.fetch_add(1))) {}

    // The result of ensureOpen is not needed: loaded_ is filled only by a successful tryOpen, so a
    // store that cannot be opened answers with an empty list. The closure takes its copy before
    // loaded_ is cleared.
    void read(std::function<void(IpRangeMap)> reply) {
        ensureOpen();
        post([reply = std::move(reply), ranges = loaded_] { reply(ranges); });
        loaded_.clear(); // read once at start; nothing needs it again
    }

    // A skipped save sends no reply; its task is completed by onSaved when the newer save answers.
    // If saves 1, 2 and 3 are started before the worker reaches the first, latestSave_ is 3, so 1
    // and 2 return here, 3 is written, and the reply for 3 completes all three.
    void save(quint64 sequence, const IpRangeMap& ranges,
              std::function<void(quint64, std::optional<QString>)> reply) {
        if (sequence < latestSave_->load())
            return; // a newer save is queued behind this one and replaces the same content
        std::optional<QString> error;
        if (!ensureOpen())
            error = QStringLiteral("the range store is not open");
        else
            error = writeAll(ranges);
        post([reply = std::move(reply), sequence, error] { reply(sequence, error); });
    }

    // The connection is closed in the thread that opened it. quit() then ends the event loop,
    // which is what RangeStore::close waits for.
    void close() {
        closeConnection();
        thread()->quit();
    }

    // --- Journals: each in its own table, never touching the range list's. ---

    void addJournal(const JournalSpec& spec, std::function<void(const QString&)> onProblem) {
        // try_emplace leaves an existing entry alone, so opening a table again keeps the first
        // spec, callback and state. The table itself is not looked at until the first read or
        // write.
        journals_.try_emplace(spec.table,
                              JournalState{spec, JournalState::unchecked, false, std::move(onProblem)});
    }

    void readJournal(const QString& table, std::function<void(QList<JournalRow>)> reply) {
        QList<JournalRow> rows;
        // at() throws for an unknown table; the StoreJournal constructor queues addJournal ahead
        // of the handle's own requests, so the entry is there by now.
        JournalState& journal = journals_.at(table);
        if (ensureJournal(journal)) {
            QSqlQuery q(QSqlDatabase::database(connection_, false));
            if (q.exec(QStringLiteral("SELECT key, time, payload FROM %1 ORDER BY seq").arg(table))) {
                while (q.next())
                    rows.append(
                        JournalRow{q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toByteArray()});
            }
            // next() returns false at the end of the rows and also on an error, so only lastError
            // tells them apart. Rows read before an error are dropped, and the journal is switched
            // off rather than continued from a partial history.
            if (q.lastError().isValid()) {
                rows.clear();
                journalOff(journal,
                           QStringLiteral("The saved %1 could not be read (%2); it is not kept in this run. "
                                          "The IP range list is not affected.")
                               .arg(journal.spec.title, sqlText(q.lastError())));
            }
        }
        post([reply = std::move(reply), rows = std::move(rows)] { reply(rows); });
    }

    // The reply carries no error: a failed write still completes the caller's task, and the
    // failure goes to the journal's problem handler. It is told once for a run of failures; the
    // next successful write arms the message again.
    void writeJournal(const QString& table, const QList<JournalRow>& rows, const QStringList& removed,
                      std::function<void()> reply) {
        JournalState& journal = journals_.at(table);
        if (ensureJournal(journal)) {
            const auto error = writeJournalRows(journal, rows, removed);
            if (!error) {
                journal.writeFailureReported = false;
            } else if (!journal.writeFailureReported) {
                journal.writeFailureReported = true;
                journalProblem(
                    journal, QStringLiteral("The %1 could not be saved: %2").arg(journal.spec.title, *error));
            }
        }
        post(std::move(reply));
    }

private:
    // Queued to the receiver, so replies run in its thread and in the order they were posted,
    // never inside the worker's call.
    void post(std::function<void()> fn) {
        QMetaObject::invokeMethod(replyTo_, std::move(fn), Qt::QueuedConnection);
    }
    void problem(const QString& text) {
        qWarning().noquote() << "Range store:" << text;
        // The callback is copied into the closure because close() delivers the last replies after
        // the worker has been deleted; nothing posted may refer back to the worker.
        post([onProblem = onProblem_, text] { onProblem(text); });
    }

    // Opens the store once; on a damaged file, puts it aside and starts a fresh one.
    bool ensureOpen() {
        if (state_ == State::open)
            return true;
        // Nothing leaves this state again, so later saves fail at once and the operator is told of
        // the failed opening a single time.
        if (state_ == State::unusable)
            return false;
        auto failure = tryOpen();
        if (!failure) {
            state_ = State::open;
            return true;
        }
        // Has to come before moveAside and the second tryOpen: Windows refuses to rename a file
        // that is held open, and the connection name must be free to be added again.
        closeConnection();
        // A locked or unreachable file may be perfectly intact, so it is neither moved nor
        // replaced, and nothing is written to it.
        if (!failure->damaged) {
            state_ = State::unusable;
            problem(QStringLiteral(
                        "The saved IP range list at %1 could not be opened (%2). The list starts empty and "
                        "changes to it will not be saved until the program is restarted.")
                        .arg(QDir::toNativeSeparators(path_), failure->reason));
            return false;
        }
        const QString aside = moveAside();
        if (aside.isEmpty()) {
            state_ = State::unusable;
            problem(QStringLiteral(
                        "The saved IP range list at %1 is damaged (%2) and could not be moved aside. The "
                        "list starts empty and changes to it will not be saved.")
                        .arg(QDir::toNativeSeparators(path_), failure->reason));
            return false;
        }
        loaded_.clear();
        // The old file is out of the way now, so this attempt meets a missing file and takes the
        // branch that creates the table and the mark.
        auto second = tryOpen();
        if (second) {
            closeConnection();
            state_ = State::unusable;
            problem(QStringLiteral(
                        "The saved IP range list was damaged (%1) and was kept aside as %2, but a new list "
                        "could not be created (%3). Changes to the list will not be saved.")
                        .arg(failure->reason, QDir::toNativeSeparators(aside), second->reason));
            return false;
        }
        state_ = State::open;
        problem(QStringLiteral(
                    "The saved IP range list could not be read (%1). The damaged file was kept as %2; the "
                    "program starts with an empty list and saves it to a new file.")
                    .arg(failure->reason, QDir::toNativeSeparators(aside)));
        return true;
    }

    // Empty on success, with loaded_ holding the stored list, or left alone for a file just
    // created. On failure the connection can still be registered; ensureOpen closes it.
    std::optional<OpenFailure> tryOpen() {
        if (!QDir().mkpath(QFileInfo(path_).absolutePath()))
            return OpenFailure{false, QStringLiteral("cannot create the folder")};
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
            db.setDatabaseName(path_);
            // A lock held by another process is waited out for up to 5000 ms. If it outlasts that,
            // the error is not a damage code, so the file stays in place.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            if (!db.open())
                return OpenFailure{isDamageCode(db.lastError()), sqlText(db.lastError())};
        }
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        QSqlQuery q(db);
        auto fail = [&q]() { return OpenFailure{isDamageCode(q.lastError()), sqlText(q.lastError())}; };

        // Nothing is written before the file is known to be ours (or empty): a foreign or damaged
        // file must be kept aside exactly as it was.
        if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next())
            return fail();
        // No schema entries means a new or empty file. SQLite does not read the content while
        // opening, so a file that is no database shows itself in the query above rather than in
        // open().
        const bool fresh = q.value(0).toInt() == 0;
        if (!fresh) {
            if (!q.exec(QStringLiteral("PRAGMA application_id")) || !q.next())
                return fail();
            // An SQLite file that never had a mark answers 0 here, which differs as well.
            // Reporting it as damaged is what sends a foreign file to moveAside.
            if (q.value(0).toInt() != storeApplicationId)
                return OpenFailure{true, QStringLiteral("not an IP range store")};
            // Only the range list's own table decides whether the file is set aside: damage in a
            // history table is that journal's business (it is renamed aside and started afresh), and
            // must not cost the operator the range list.
            if (const auto problem = quickCheck(q, QLatin1String(RangeStore::boxName)))
                return OpenFailure{true, QStringLiteral("integrity check failed: %1").arg(*problem)};
        }

        // WAL + synchronous=FULL: a commit is durable when it returns (one fsync of the log), and a
        // torn write can only lose the transaction being written, never the one before it.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            return fail();
        // WAL mode is remembered in the file, but synchronous belongs to the connection and has to
        // be set at every opening. Neither setting can be made inside a transaction, so both
        // precede BEGIN.
        if (!q.exec(QStringLiteral("PRAGMA synchronous=FULL")))
            return fail();
        if (fresh) {
            // One transaction, so a store is never left with a table but without its mark.
            if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
                return fail();
            // The position column keeps the order of the map, which the text key alone would lose.
            // The value holds the bytes made by IpRangeInfoAdapter.
            if (!q.exec(QStringLiteral(
                            "CREATE TABLE %1 (position INTEGER NOT NULL, key TEXT PRIMARY KEY NOT NULL, "
                            "value BLOB)")
                            .arg(QLatin1String(RangeStore::boxName))) ||
                !q.exec(QStringLiteral("PRAGMA application_id=%1").arg(storeApplicationId)) ||
                !q.exec(QStringLiteral("PRAGMA user_version=%1").arg(storeSchemaVersion)) ||
                !q.exec(QStringLiteral("COMMIT"))) {
                const OpenFailure failure = fail();
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                return failure;
            }
            return std::nullopt;
        }

        // The mark has been found, so a failure to read this table counts as damage whatever its
        // code. A missing column, for instance, gives SQLite's general error 1, which isDamageCode
        // would not recognise.
        if (!q.exec(QStringLiteral("SELECT key, value FROM %1 ORDER BY position")
                        .arg(QLatin1String(RangeStore::boxName))))
            return OpenFailure{true, sqlText(q.lastError())};
        IpRangeMap ranges;
        while (q.next()) {
            const QString key = q.value(0).toString();
            const QVariant value = q.value(1);
            // Where this stays empty, as for a null value, the range is still listed, with default
            // details: losing a description costs less than losing the range.
            std::optional<IpRangeInfo> info;
            if (!value.isNull())
                info = IpRangeInfoAdapter::read(value.toByteArray());
            ranges.insert(key, info.value_or(IpRangeInfo{}));
        }
        // The loop also ends when a row cannot be read. A list cut short there must not pass as
        // the whole one, since the next save would replace the table with it; loaded_ is therefore
        // set only after this check.
        if (q.lastError().isValid())
            return OpenFailure{true, sqlText(q.lastError())};
        loaded_ = std::move(ranges);
        return std::nullopt;
    }

    // SQLite's quick check of one table and its indexes: nullopt when sound, else what is wrong.
    static std::optional<QString> quickCheck(QSqlQuery& q, const QString& table) {
        if (!q.exec(QStringLiteral("PRAGMA quick_check(%1)").arg(table)))
            return sqlText(q.lastError());
        QStringList problems;
        // Stops after three findings, enough for a message; a badly broken table could list far
        // more.
        while (q.next() && problems.size() < 3)
            problems << q.value(0).toString();
        // The statement may have been left part way through its rows, and an unfinished read would
        // keep its hold on the database while the caller goes on to other statements.
        q.finish();
        // A sound table answers with exactly one row, "ok". No row at all is not taken as sound
        // either and is reported as "no answer".
        if (problems == QStringList{QStringLiteral("ok")})
            return std::nullopt;
        return problems.isEmpty() ? QStringLiteral("no answer") : problems.join(QStringLiteral("; "));
    }

    // Replaces the whole table in one transaction, so the file holds either the previous list or
    // the new one. BEGIN IMMEDIATE takes the write lock up front, and a lock conflict then shows
    // before any row is deleted. Positions are numbered afresh: three ranges get 0, 1 and 2, the
    // order in which tryOpen reads them back.
    std::optional<QString> writeAll(const IpRangeMap& ranges) {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return sqlText(q.lastError());
        // The rollback runs on a query of its own, so the error of the failed statement is kept
        // for the text.
        auto rollback = [&](const QSqlError& error) -> std::optional<QString> {
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return sqlText(error);
        };
        if (!q.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(RangeStore::boxName))))
            return rollback(q.lastError());
        if (!q.prepare(QStringLiteral("INSERT INTO %1 (position, key, value) VALUES (?, ?, ?)")
                           .arg(QLatin1String(RangeStore::boxName))))
            return rollback(q.lastError());
        qint64 position = 0;
        for (const auto& [key, info] : ranges) {
            q.bindValue(0, position++);
            q.bindValue(1, key);
            q.bindValue(2, IpRangeInfoAdapter::write(info));
            if (!q.exec())
                return rollback(q.lastError());
        }
        if (!q.exec(QStringLiteral("COMMIT")))
            return rollback(q.lastError());
        return std::nullopt;
    }

    // Renames the store and its companion files to one new name; returns that name, or empty when
    // the main file could not be moved.
    QString moveAside() {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = path_ + QStringLiteral(".damaged-") + stamp;
        // Files set aside within the same second share a stamp; the second one gets -2 at the end,
        // the third -3.
        for (int n = 2; QFile::exists(aside); ++n)
            aside = path_ + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
        // The main file goes first. If it cannot be moved, nothing else has been, and its log
        // still lies beside it.
        if (!QFile::rename(path_, aside))
            return {};
        // A stale log left next to a new store would be replayed into it: it goes along.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            // SQLite finds a log by the database's name plus a suffix, so the companions take the
            // new name with the same suffix and the file put aside keeps its latest commits. One
            // that cannot be renamed is deleted, as it must not remain under the old name.
            const QString companion = path_ + QLatin1String(suffix);
            if (QFile::exists(companion) && !QFile::rename(companion, aside + QLatin1String(suffix)))
                QFile::remove(companion);
        }
        return aside;
    }

    // The inner block destroys the QSqlDatabase handle before removeDatabase, which expects no
    // handle of the connection to be in use. Does nothing when no connection was ever added.
    void closeConnection() {
        if (QSqlDatabase::contains(connection_)) {
            {
                QSqlDatabase db = QSqlDatabase::database(connection_, false);
                db.close();
            }
            QSqlDatabase::removeDatabase(connection_);
        }
    }

    // A journal starts unchecked and becomes ready or off at its first use. A ready one can still
    // be switched off by a failed read; off lasts until the store is opened anew.
    struct JournalState {
        JournalSpec spec;
        enum { unchecked, ready, off } state;
        bool writeFailureReported;
        std::function<void(const QString&)> onProblem;
    };

    void journalProblem(const JournalState& journal, const QString& text) {
        qWarning().noquote() << "Journal" << journal.spec.table << ":" << text;
        post([onProblem = journal.onProblem, text] { onProblem(text); });
    }

    // Returns false every time, so ensureJournal can switch a journal off and give its answer in
    // one statement.
    bool journalOff(JournalState& journal, const QString& text) {
        journal.state = JournalState::off;
        journalProblem(journal, text);
        return false;
    }

    // Makes sure the journal's table is there in the expected shape: an unreadable one is renamed
    // aside and a fresh one made.
    bool ensureJournal(JournalState& journal) {
        if (journal.state != JournalState::unchecked)
            return journal.state == JournalState::ready;
        if (!ensureOpen()) {
            // The store itself has told the operator already.
            journal.state = JournalState::off;
            return false;
        }
        const QString& table = journal.spec.table;
        const QString title = journal.spec.title;
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        QSqlQuery q(db);
        auto off = [&](const QString& reason) {
            return journalOff(journal,
                              QStringLiteral("The %1 cannot be kept (%2); it lasts for this run only. The IP "
                                             "range list is not affected.")
                                  .arg(title, reason));
        };
        // Holds one format version for each journal table. It is made here because a new store
        // contains only the range list's table.
        if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS journal_meta (name TEXT PRIMARY KEY NOT NULL, "
                                   "version INTEGER NOT NULL)")))
            return off(sqlText(q.lastError()));
        if (!q.prepare(
                QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?")))
            return off(sqlText(q.lastError()));
        q.addBindValue(table);
        if (!q.exec() || !q.next())
            return off(sqlText(q.lastError()));
        if (q.value(0).toInt() > 0) {
            std::optional<int> version;
            if (!q.prepare(QStringLiteral("SELECT version FROM journal_meta WHERE name = ?")))
                return off(sqlText(q.lastError()));
            q.addBindValue(table);
            if (!q.exec())
                return off(sqlText(q.lastError()));
            if (q.next())
                version = q.value(0).toInt();
            // Naming the columns makes SQLite reject a table that lacks one of them, even when it
            // has no rows, so one row at most is enough for this test.
            QSqlQuery shape(db);
            const bool readable =
                shape.exec(QStringLiteral("SELECT seq, key, time, payload FROM %1 LIMIT 1").arg(table));
            const std::optional<QString> damage = readable ? quickCheck(shape, table) : std::nullopt;
            // An empty version never equals the spec's number, so a table without an entry in
            // journal_meta is put aside like one in another format. With 1 stored and 2 in the
            // spec, the reason reads "it was written in format 1".
            if (readable && !damage && version == journal.spec.version) {
                journal.state = JournalState::ready;
                return true;
            }
            const QString reason = !readable ? sqlText(shape.lastError())
                                   : damage  ? *damage
                                   : version ? QStringLiteral("it was written in format %1").arg(*version)
                                             : QStringLiteral("its format is unknown");
            // A SELECT still in progress on the table would make SQLite refuse the DROP and RENAME
            // below.
            shape.finish();
            // Underscores rather than hyphens, since the stamp becomes part of a table name that
            // goes into SQL unquoted.
            const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd_HHmmss"));
            QString aside = table + QStringLiteral("_damaged_") + stamp;
            for (int n = 2;; ++n) {
                q.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = ?"));
                q.addBindValue(aside);
                if (!q.exec() || !q.next())
                    return off(sqlText(q.lastError()));
                if (q.value(0).toInt() == 0)
                    break;
                aside = table + QStringLiteral("_damaged_%1_%2").arg(stamp).arg(n);
            }
            q.finish();
            // Index names are unique in the whole database, and a renamed table keeps its indexes
            // under their old names. Left in place, this one would clash with the index created
            // for the new table.
            if (!q.exec(QStringLiteral("DROP INDEX IF EXISTS %1_time").arg(table)) ||
                !q.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(table, aside)))
                return off(sqlText(q.lastError()));
            journalProblem(
                journal, QStringLiteral("The saved %1 could not be read (%2). It was kept aside in the same "
                                        "file as table %3, and the %1 starts empty. The IP range list is "
                                        "not affected.")
                             .arg(title, reason, aside));
        }
        // One transaction: the table, its index and its format mark come together or not at all.
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return off(sqlText(q.lastError()));
        // A separate query, because its prepared insert has to survive the statements run on q.
        // REPLACE overwrites the version of a table that was just put aside.
        QSqlQuery mark(db);
        mark.prepare(QStringLiteral("INSERT OR REPLACE INTO journal_meta (name, version) VALUES (?, ?)"));
        mark.addBindValue(table);
        mark.addBindValue(journal.spec.version);
        // As INTEGER PRIMARY KEY, seq is numbered by SQLite, each new row above the highest
        // present, and so gives the order of insertion. The UNIQUE key is what the ON
        // CONFLICT(key) clause in writeJournalRows depends on.
        if (!q.exec(QStringLiteral("CREATE TABLE %1 (seq INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, "
                                   "time INTEGER NOT NULL, payload BLOB)")
                        .arg(table)) ||
            !q.exec(QStringLiteral("CREATE INDEX %1_time ON %1 (time)").arg(table)) || !mark.exec() ||
            !q.exec(QStringLiteral("COMMIT"))) {
            // The chain stops at the first failure, which may lie in either query: without an
            // error in q it was the insert of the version that failed.
            const QString reason = sqlText(q.lastError().isValid() ? q.lastError() : mark.lastError());
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return off(reason);
        }
        journal.state = JournalState::ready;
        return true;
    }

    // Adds or updates rows, trims by age, trims by count and then removes keys, all in one
    // transaction; empty on success. Trimming happens only when rows were given, so a plain
    // removal leaves the other rows alone.
    std::optional<QString> writeJournalRows(const JournalState& journal, const QList<JournalRow>& rows,
                                            const QStringList& removed) {
        const QString& table = journal.spec.table;
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return sqlText(q.lastError());
        auto rollback = [&](const QSqlError& error) -> std::optional<QString> {
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return sqlText(error);
        };
        if (!rows.isEmpty()) {
            // A known key is updated in place and keeps its seq, so it keeps its place in the
            // reading order and in the count limit below, however recent its new time is.
            if (!q.prepare(
                    QStringLiteral("INSERT INTO %1 (key, time, payload) VALUES (?, ?, ?) ON CONFLICT(key) DO "
                                   "UPDATE SET time = excluded.time, payload = excluded.payload")
                        .arg(table)))
                return rollback(q.lastError());
            qint64 newest = std::numeric_limits<qint64>::min();
            for (const auto& row : rows) {
                q.bindValue(0, row.key);
                q.bindValue(1, row.timeMs);
                q.bindValue(2, row.payload);
                if (!q.exec())
                    return rollback(q.lastError());
                newest = std::max(newest, row.timeMs);
            }
            // Age is measured from the newest time in this batch, not from the clock. With a
            // newest time of 10,000 and a maximum age of 3,000, rows before 7,000 go and one at
            // exactly 7,000 stays. Zero or less turns this limit off.
            if (journal.spec.maxAgeMs > 0) {
                q.prepare(QStringLiteral("DELETE FROM %1 WHERE time < ?").arg(table));
                q.addBindValue(newest - journal.spec.maxAgeMs);
                if (!q.exec())
                    return rollback(q.lastError());
            }
            // Skips the newest maxRows rows and deletes from the next one down. With seq 1 to 5
            // and a limit of 3, the subquery gives 2, so 1 and 2 go and 3 to 5 stay. With three
            // rows or fewer it gives NULL, which matches nothing. A limit of 0 or below empties
            // the table.
            q.prepare(
                QStringLiteral(
                    "DELETE FROM %1 WHERE seq <= (SELECT seq FROM %1 ORDER BY seq DESC LIMIT 1 OFFSET ?)")
                    .arg(table));
            q.addBindValue(std::max(0, journal.spec.maxRows));
            if (!q.exec())
                return rollback(q.lastError());
        }
        // Comes last, so a key present in both lists ends up removed.
        if (!removed.isEmpty()) {
            q.prepare(QStringLiteral("DELETE FROM %1 WHERE key = ?").arg(table));
            for (const auto& key : removed) {
                q.bindValue(0, key);
                if (!q.exec())
                    return rollback(q.lastError());
            }
        }
        if (!q.exec(QStringLiteral("COMMIT")))
            return rollback(q.lastError());
        return std::nullopt;
    }

    enum class State { closed, open, unusable };

    QString path_;
    // The number of the newest save started. RangeStore raises it from its own thread while the
    // worker compares against it, hence the atomic.
    std::shared_ptr<std::atomic<quint64>> latestSave_;
    QObject* replyTo_;
    std::function<void(const QString&)> onProblem_;
    QString connection_;
    State state_ = State::closed;
    // Holds the stored list from the successful opening until read() hands it out.
    IpRangeMap loaded_;
    std::map<QString, JournalState> journals_;
};

// What a journal handle shares with its store: the worker while the store is open, and the
// handle's problem texts.
struct JournalLink {
    StoreWorker* worker = nullptr;
};
// The caller's handle on one journal table. It looks up the worker at each call: once the store
// has closed the pointer is null, and reads answer with an empty list while writes complete
// without storing anything. The link has no lock, so handles belong in the store's own thread.
class StoreJournal : public JournalTable {
public:
    // Texts that arrive before a handler is installed wait here in order. The worker can find a
    // problem as soon as the journal is first used, which may be earlier than that.
    struct Problems {
        std::function<void(const QString&)> handler;
        std::vector<QString> undelivered;
        void deliver(const QString& text) {
            if (handler)
                handler(text);
            else
                undelivered.push_back(text);
        }
    };

    StoreJournal(JournalSpec spec, std::shared_ptr<JournalLink> link)
        : spec_(std::move(spec)), link_(std::move(link)) {
        // Weak, because the worker keeps this callback for its whole life; problems reported after
        // the handle is gone are dropped.
        std::weak_ptr<Problems> problems = problems_;
        auto onProblem = [problems](const QString& text) {
            if (auto p = problems.lock())
                p->deliver(text);
        };
        // Queued from the constructor, so the worker knows the table before any read or write of
        // this handle reaches it.
        if (StoreWorker* worker = link_->worker)
            QMetaObject::invokeMethod(
                worker, [worker, spec = spec_, onProblem] { worker->addJournal(spec, onProblem); },
                Qt::QueuedConnection);
    }

    const JournalSpec& spec() const override { return spec_; }

    QCoro::Task<QList<JournalRow>> readAll() override {
        ExternalResult<QList<JournalRow>> result;
        StoreWorker* worker = link_->worker;
        if (!worker) {
            result.set({});
            return result.task();
        }
        QMetaObject::invokeMethod(
            worker,
            [worker, table = spec_.table, result] {
                worker->readJournal(table, [result](QList<JournalRow> rows) { result.set(std::move(rows)); });
            },
            Qt::QueuedConnection);
        return result.task();
    }

    QCoro::Task<void> write(QList<JournalRow> rows) override { return change(std::move(rows), {}); }
    QCoro::Task<void> remove(QStringList keys) override { return change({}, std::move(keys)); }

    void setProblemHandler(std::function<void(const QString&)> handler) override {
        problems_->handler = std::move(handler);
        // Moved out first: with an empty handler, deliver() appends each text to undelivered
        // again, which must not be the list being walked. A moved-from vector has no guaranteed
        // content, hence the clear().
        auto undelivered = std::move(problems_->undelivered);
        problems_->undelivered.clear();
        for (const auto& text : undelivered)
            problems_->deliver(text);
    }

private:
    // An empty change completes at once, without a trip to the worker or a transaction.
    QCoro::Task<void> change(QList<JournalRow> rows, QStringList removed) {
        ExternalResult<void> result;
        StoreWorker* worker = link_->worker;
        if (!worker || (rows.isEmpty() && removed.isEmpty())) {
            result.set();
            return result.task();
        }
        QMetaObject::invokeMethod(
            worker,
            [worker, table = spec_.table, rows = std::move(rows), removed = std::move(removed), result] {
                worker->writeJournal(table, rows, removed, [result] { result.set(); });
            },
            Qt::QueuedConnection);
        return result.task();
    }

    JournalSpec spec_;
    std::shared_ptr<JournalLink> link_;
    std::shared_ptr<Problems> problems_ = std::make_shared<Problems>();
};
} // namespace

struct RangeStore::Impl {
    std::shared_ptr<JournalLink> link = std::make_shared<JournalLink>();
    QString path;
    QThread thread;
    StoreWorker* worker = nullptr;
    QObject receiver; // main-thread end of every reply
    // Shared with the worker, which compares each save's number against it; saves count from 1, so
    // the initial 0 skips nothing.
    std::shared_ptr<std::atomic<quint64>> latestSave = std::make_shared<std::atomic<quint64>>(0);
    quint64 nextSave = 0;
    // Set from the storage thread's replies (or by close()), not by any coroutine.
    std::map<quint64, ExternalResult<void>> saves;
    std::function<void(const QString&)> problemHandler;
    std::vector<QString> undeliveredProblems;
    bool saveFailureReported = false;
    bool closed = false;

    void deliverProblem(const QString& text) {
        if (problemHandler)
            problemHandler(text);
        else
            undeliveredProblems.push_back(text);
    }

    // Numbers are completed from the lowest up to the one answered, each with the same outcome. If
    // 4 is answered while 2, 3, 4 and 5 are pending, the first three end and 5 waits for its own
    // reply.
    void onSaved(quint64 sequence, const std::optional<QString>& error) {
        // This write covers every save started before it that was skipped.
        while (!saves.empty() && saves.begin()->first <= sequence) {
            // Taken out of the map before it is completed, as code that continues on the outcome
            // may start another save and so change the map.
            auto pending = saves.begin()->second;
            saves.erase(saves.begin());
            if (error)
                pending.fail(AppException(*error));
            else
                pending.set();
        }
        if (!error) {
            saveFailureReported = false;
        } else if (!saveFailureReported) {
            // One message for a run of failures: fail, fail, success, fail gives two. Each failed
            // save still fails its own task.
            saveFailureReported = true;
            deliverProblem(QStringLiteral("The IP range list could not be saved: %1").arg(*error));
        }
    }
};

RangeStore::RangeStore() : RangeStore(defaultFilePath()) {}

RangeStore::RangeStore(QString filePath) : d(std::make_unique<Impl>()) {
    d->path = std::move(filePath);
    d->thread.setObjectName(QStringLiteral("range-store"));
    // The callbacks hold this bare pointer and run in the receiver's thread; close(), called by
    // the destructor, delivers the outstanding ones while Impl still exists.
    Impl* impl = d.get();
    d->worker = new StoreWorker(d->path, d->latestSave, &d->receiver,
                                [impl](const QString& text) { impl->deliverProblem(text); });
    // The worker is created without a parent because Qt cannot move an object that has one, so
    // close() has to delete it by hand.
    d->worker->moveToThread(&d->thread);
    d->link->worker = d->worker;
    d->thread.start();
}

// Blocks until the queued work is done; a QThread must not be destroyed while it is still running.
RangeStore::~RangeStore() {
    close();
}

QString RangeStore::defaultFilePath() {
    return Platform::dataDirectory() + QStringLiteral("/ip_ranges.sqlite");
}

const QString& RangeStore::filePath() const {
    return d->path;
}

// Returns at once; the file is opened and read in the storage thread. After close() the task
// fails, which RangeList::loadStorage takes as nothing to add.
QCoro::Task<IpRangeMap> RangeStore::readIpRanges() {
    ExternalResult<IpRangeMap> result;
    if (d->closed) {
        result.fail(StateException(QStringLiteral("The range store is closed")));
        return result.task();
    }
    QMetaObject::invokeMethod(
        d->worker,
        [worker = d->worker, result] {
            worker->read([result](IpRangeMap ranges) { result.set(std::move(ranges)); });
        },
        Qt::QueuedConnection);
    return result.task();
}

// Not a coroutine itself: the save is queued by the call, whether or not the returned task is
// awaited. RangeList::publish relies on this and ignores the task.
QCoro::Task<void> RangeStore::saveIpRanges(const IpRangeMap& ranges) {
    ExternalResult<void> result;
    if (d->closed) {
        result.fail(StateException(QStringLiteral("The range store is closed")));
        return result.task();
    }
    const quint64 sequence = ++d->nextSave;
    d->saves.emplace(sequence, result);
    // Raised before this save is queued, so older saves still waiting see a higher number and skip
    // their write. One that is already being written finishes as usual.
    d->latestSave->store(sequence);
    Impl* impl = d.get();
    QMetaObject::invokeMethod(
        d->worker,
        [worker = d->worker, sequence, ranges, impl] {
            worker->save(sequence, ranges,
                         [impl](quint64 done, std::optional<QString> error) { impl->onSaved(done, error); });
        },
        Qt::QueuedConnection);
    return result.task();
}

JournalTablePtr RangeStore::openJournal(JournalSpec spec) {
    // Identifiers cannot be bound as SQL parameters, so the name is spliced in unquoted and its
    // form is checked here: history_2 passes, 2history and my-table throw. The two other names
    // belong to the store's own tables.
    static const QRegularExpression tableName(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    if (!tableName.match(spec.table).hasMatch() || spec.table == QLatin1String(boxName) ||
        spec.table == QLatin1String("journal_meta"))
        throw InvalidArgumentException(QStringLiteral("Not a journal table name: %1").arg(spec.table));
    // A handle opened after close() gets a link of its own without a worker and behaves like any
    // handle of a closed store.
    return std::make_shared<StoreJournal>(std::move(spec),
                                          d->closed ? std::make_shared<JournalLink>() : d->link);
}

void RangeStore::setProblemHandler(std::function<void(const QString&)> handler) {
    d->problemHandler = std::move(handler);
    // Problems found before a handler was set are delivered now, oldest first. As in StoreJournal,
    // the list is moved out because an empty handler sends every text back into it.
    auto undelivered = std::move(d->undeliveredProblems);
    d->undeliveredProblems.clear();
    for (const auto& text : undelivered)
        d->deliverProblem(text);
}

void RangeStore::close() {
    if (d->closed)
        return;
    // Set before anything else, so code run by the replies delivered below cannot queue new work
    // to a worker that is gone; a repeated close() returns at once.
    d->closed = true;
    // Queued behind every save already started, so they are all written first.
    QMetaObject::invokeMethod(
        d->worker, [worker = d->worker] { worker->close(); }, Qt::QueuedConnection);
    // Blocks the calling thread. The worker only posts its replies and never waits for this
    // thread, so the two cannot block each other. Qt delivers posted events only in the receiver's
    // own thread, so close() must be called in the thread that created the store.
    d->thread.wait();
    // Cleared before the worker is deleted, as journal handles may outlive the store and share
    // this link.
    d->link->worker = nullptr;
    delete d->worker; // its thread has ended
    d->worker = nullptr;
    // The worker's replies are still queued for the receiver: settle them now.
    QCoreApplication::sendPostedEvents(&d->receiver);
    // Saves that got no reply are failed, so that no coroutine is left waiting for them.
    for (auto& [sequence, pending] : d->saves)
        pending.fail(StateException(QStringLiteral("The range store is closed")));
    d->saves.clear();
}

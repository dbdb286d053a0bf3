#include "core/storage/range_store.h"
#include "core/work/notification_service.h"
#include "core/work/task_history_store.h"
#include "core/work/task_queue.h"
#include "support/fake_miner.h"
#include "support/sql_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

namespace {
QStringList tableNames(const QString& path) {
    QStringList names;
    withSql(path, [&](QSqlQuery& q) {
        q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
        while (q.next())
            names << q.value(0).toString();
    });
    return names;
}

// The two entries differ in both the flag and the name, so comparing maps after a reload covers
// each of these fields.
const IpRangeMap ranges{{"10.0.0.1-10", IpRangeInfo::create(true, "rack A")},
                        {"10.0.3.0-255", IpRangeInfo::create(false, "rack B")}};

// One run of the program's storage side: the range store, a queue and the history kept in the store.
struct StorageRun {
    explicit StorageRun(const QString& path) : store(path) {
        store.setProblemHandler([this](const QString& text) { rangeProblems << text; });
        history = new TaskHistoryStore(&queue, store.openJournal(TaskHistoryStore::journalSpec()));
        QObject::connect(history, &TaskHistoryStore::problemReported,
                         [this](const QString& text) { historyProblems << text; });
    }
    void waitLoaded() const {
        ASSERT_TRUE(spinUntil([&] { return history->isLoaded(); }));
    }
    IpRangeMap readRanges() {
        auto read = track(store.readIpRanges());
        EXPECT_TRUE(waitFor(read));
        return read.value();
    }
    void saveRanges(const IpRangeMap& map) {
        auto saved = track(store.saveIpRanges(map));
        ASSERT_TRUE(waitFor(saved));
        ASSERT_FALSE(saved.hasError()) << errorText(saved.error()).toStdString();
    }
    void reboot(const std::vector<std::pair<QString, QString>>& minersAndFailures) {
        MinersMap miners;
        for (const auto& [ip, failure] : minersAndFailures) {
            auto miner = fakeMiner(ip, 1, true);
            if (!failure.isEmpty())
                miner->failures.insert(QStringLiteral("reboot"), failure);
            miners.insert(ip, miner);
        }
        ASSERT_TRUE(waitFor(track(queue.command(miners, MinerCommand::plain(CommandKind::reboot)))));
    }

    // First, so they outlive the store, which may still tell problems while it closes.
    QStringList rangeProblems;
    QStringList historyProblems;
    NotificationService cards;
    // Built after the cards its environment points to, and before the store. Members are destroyed
    // in reverse, so the queue still exists while the store closes.
    TaskQueue queue{TaskQueue::Options{.probes = {}, .environment = TaskEnvironment{nullptr, &cards}}};
    RangeStore store;
    TaskHistoryStore* history;
};

class TaskHistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // The same path for the whole test, which is what makes a second StorageRun a restart and not
    // a fresh start.
    QString file() const { return dir.filePath("ip_ranges.sqlite"); }
    QTemporaryDir dir;
};
} // namespace

TEST(TaskRecord, JsonRoundTripAndRejects) {
    TaskRecord record;
    record.name = QStringLiteral("Reboot");
    record.cancelled = true;
    record.iterations = 3;
    record.successes = 1;
    // The second entry has a key that is no address and a text with non-ASCII letters and quotes,
    // which must survive the escaping in JSON.
    record.errors = {{"10.0.0.2", "Connection refused"}, {"unknown address", "ünïcode, \"quoted\""}};
    // The odd 123 ms would be lost if times were stored in whole seconds.
    record.created = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    record.started = record.created.addMSecs(250);
    auto back = TaskRecord::fromJson(record.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, record); // an absent end time stays absent

    // Empty text, broken syntax, an array in place of an object, a missing creation time and a
    // name of the wrong type each give no record, rather than one filled with defaults.
    for (const char* broken : {"", "{not json", "[1,2]", "{\"name\":\"x\"}", "{\"name\":3,\"created\":1}"})
        EXPECT_FALSE(TaskRecord::fromJson(broken)) << broken;
}

TEST_F(TaskHistoryStoreTest, FinishedTasksSurviveARestartAndRemovalsToo) {
    QList<TaskRecord> written;
    {
        StorageRun first(file());
        first.saveRanges(ranges);
        first.waitLoaded();
        EXPECT_TRUE(first.history->earlier().isEmpty());
        first.reboot({{"10.0.0.1", ""}});
        first.reboot({{"10.0.0.1", ""}, {"10.0.0.2", "Connection refused"}});
        ASSERT_EQ(first.queue.taskHistory().size(), 2);
        // Copies the records now, because the tasks themselves disappear with this run's queue.
        for (const auto& task : first.queue.taskHistory())
            written.append(TaskRecord::of(*task));
    } // the store writes what is queued before it closes

    QString firstId;
    {
        StorageRun second(file());
        second.waitLoaded();
        EXPECT_EQ(second.readRanges(), ranges);
        const auto earlier = second.history->earlier();
        ASSERT_EQ(earlier.size(), 2);
        for (int i = 0; i < 2; ++i) {
            TaskRecord expected = written[i];
            // The id is known only from the stored row, so it is copied over before the rest is
            // compared field by field.
            expected.id = earlier[i].id;
            EXPECT_EQ(earlier[i], expected) << i;
        }
        EXPECT_EQ(earlier[1].errors, (QList<QPair<QString, QString>>{{"10.0.0.2", "Connection refused"}}));
        // This run adds one and the operator removes the oldest one of the earlier run.
        second.reboot({{"10.0.0.3", ""}});
        firstId = earlier[0].id;
        second.history->removeEarlier(firstId);
        // Two earlier tasks minus the removed one. The reboot of this run is not counted, since
        // earlier() holds what was loaded from previous runs.
        EXPECT_EQ(second.history->earlier().size(), 1);
        EXPECT_TRUE(second.historyProblems.isEmpty());
    }
    StorageRun third(file());
    third.waitLoaded();
    const auto earlier = third.history->earlier();
    // Two written, one removed and one added by the second run. The survivor with its one error
    // comes first, then the newer reboot, so the order is oldest first.
    ASSERT_EQ(earlier.size(), 2);
    EXPECT_EQ(earlier[0].errors.size(), 1);
    EXPECT_EQ(earlier[1].successes, 1);
    EXPECT_NE(earlier[0].id, firstId);
}

TEST_F(TaskHistoryStoreTest, JournalKeepsItsBoundsAndOrder) {
    RangeStore store(file());
    // Small bounds make both limits reachable with a few rows: at most 4 rows, and at most 1000 ms
    // behind the newest time.
    JournalSpec spec{.table = QStringLiteral("bounded"),
                     .version = 1,
                     .maxRows = 4,
                     .maxAgeMs = 1000,
                     .title = QStringLiteral("test journal")};
    auto journal = store.openJournal(spec);
    auto rowAt = [](int n, qint64 time) {
        return JournalRow{QStringLiteral("k%1").arg(n), time, QByteArray::number(n)};
    };
    // Reads the journal back as "key=payload" in stored order, so a single comparison covers
    // content, order and what was dropped.
    auto keys = [&] {
        auto read = track(journal->readAll());
        EXPECT_TRUE(waitFor(read));
        QStringList out;
        for (const auto& row : read.value())
            out << row.key + u'=' + QString::fromLatin1(row.payload);
        return out;
    };
    auto write = [&](QList<JournalRow> rows) {
        ASSERT_TRUE(waitFor(track(journal->write(std::move(rows)))));
    };

    // Times run from 10,001 to 10,006, well within the age bound, so the row limit alone drops k1
    // and k2.
    for (int n = 1; n <= 6; ++n)
        write({rowAt(n, 10'000 + n)});
    EXPECT_EQ(keys(), (QStringList{"k3=3", "k4=4", "k5=5", "k6=6"})) << "the last four rows";

    // A rewritten key keeps its place and takes the new payload.
    write({JournalRow{"k4", 10'950, "four"}});
    EXPECT_EQ(keys(), (QStringList{"k3=3", "k4=four", "k5=5", "k6=6"}));

    // Rows older than the newest written time minus the age bound go, however few there are; a
    // rewritten row counts from its new time.
    write({rowAt(7, 11'005)});
    EXPECT_EQ(keys(), (QStringList{"k4=four", "k5=5", "k6=6", "k7=7"}));
    // The limit moves to 10,900, which drops k5 and k6. Three rows remain, fewer than the row
    // bound would allow.
    write({rowAt(8, 11'900)});
    EXPECT_EQ(keys(), (QStringList{"k4=four", "k7=7", "k8=8"}));

    // Removing a key that is not there is no error, and the other key of the same call is still
    // removed.
    ASSERT_TRUE(waitFor(track(journal->remove({"k7", "absent"}))));
    EXPECT_EQ(keys(), (QStringList{"k4=four", "k8=8"}));

    // The task history's own bound: one batch of more tasks than it keeps.
    auto history = store.openJournal(TaskHistoryStore::journalSpec());
    QList<JournalRow> many;
    // Twenty rows too many in a single write: k0 to k19 are dropped and k20 to k519 remain. The
    // payloads are bare numbers, since the journal stores bytes without reading them as task
    // records.
    for (int n = 0; n < TaskHistoryStore::maxTasks + 20; ++n)
        many.append(rowAt(n, n));
    ASSERT_TRUE(waitFor(track(history->write(many))));
    auto read = track(history->readAll());
    ASSERT_TRUE(waitFor(read));
    ASSERT_EQ(read.value().size(), TaskHistoryStore::maxTasks);
    EXPECT_EQ(read.value().front().key, QStringLiteral("k20"));
    EXPECT_EQ(read.value().back().key, QStringLiteral("k519"));
}

TEST_F(TaskHistoryStoreTest, DamagedHistoryNeverHarmsTheRangeList) {
    struct Case {
        const char* name;
        const char* damage; // SQL run on a store holding the range list and two tasks
        int tasksLeft;      // earlier tasks still shown
        bool told;          // the operator is told
        bool kept;          // the history is written again in this run
        // Prefix of the table the damaged history is moved to; null where nothing is put aside.
        const char* asideTable;
    };
    // The first two cases damage one row of two, so one task is left and nobody is told. The next
    // two make the whole table unusable: nothing is left, one problem is reported and a new table
    // takes the later tasks. In the last case the history stays off.
    const Case cases[] = {
        {"a row with broken JSON is skipped",
         "UPDATE task_history SET payload = '{\"name\": \"Reb' WHERE seq = (SELECT min(seq) FROM "
         "task_history)",
         1, false, true, nullptr},
        {"a row that is no record at all",
         "UPDATE task_history SET payload = x'00ff00' WHERE seq = (SELECT max(seq) FROM task_history)", 1,
         false, true, nullptr},
        {"a garbage table is put aside",
         "DROP TABLE task_history; CREATE TABLE task_history (junk TEXT); INSERT INTO task_history VALUES "
         "('x')",
         0, true, true, "task_history_damaged_"},
        {"a table of another format is put aside", "UPDATE journal_meta SET version = 99", 0, true, true,
         "task_history_damaged_"},
        {"an unreadable format table turns the history off",
         "DROP TABLE journal_meta; CREATE TABLE journal_meta (x)", 0, true, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for every case, so the damage of one cannot reach the next.
        QTemporaryDir caseDir;
        const QString path = caseDir.filePath("ip_ranges.sqlite");
        {
            StorageRun before(path);
            before.saveRanges(ranges);
            before.reboot({{"10.0.0.1", ""}});
            before.reboot({{"10.0.0.2", ""}});
        }
        withSql(path, [&](QSqlQuery& q) {
            // The SQLite driver runs one statement per exec call, so the script is split first.
            // This works because no literal in it contains a semicolon.
            for (const QString& statement : QString::fromLatin1(c.damage).split(u';'))
                ASSERT_TRUE(q.exec(statement)) << statement.toStdString();
        });
        {
            StorageRun after(path);
            // Loading has to end in every case, including the one where the history is turned off;
            // otherwise this wait would time out.
            after.waitLoaded();
            EXPECT_EQ(after.readRanges(), ranges);
            EXPECT_EQ(after.history->earlier().size(), c.tasksLeft);
            after.reboot({{"10.0.0.3", ""}});
            after.reboot({{"10.0.0.4", ""}});
            // Two tasks finish in this run, yet at most one problem is reported: the operator is
            // told once, not for each task that cannot be kept.
            EXPECT_EQ(after.historyProblems.size(), c.told ? 1 : 0)
                << after.historyProblems.join('\n').toStdString();
            EXPECT_TRUE(after.rangeProblems.isEmpty()) << after.rangeProblems.join('\n').toStdString();
            // The range list still saves.
            IpRangeMap changed = ranges;
            changed.insert("10.0.9.9", IpRangeInfo::create(true, "new"));
            after.saveRanges(changed);
        }
        StorageRun again(path);
        again.waitLoaded();
        EXPECT_EQ(again.readRanges().size(), ranges.size() + 1);
        // With one task left and two new ones this gives 3, after a table was put aside 0 + 2 = 2,
        // and with the history off 0.
        EXPECT_EQ(again.history->earlier().size(), c.tasksLeft + (c.kept ? 2 : 0));
        if (c.asideTable) {
            const QStringList aside = tableNames(path).filter(QString::fromLatin1(c.asideTable));
            // Exactly one, although the file has been opened again since: the replacement table is
            // accepted and not put aside in turn.
            EXPECT_EQ(aside.size(), 1) << tableNames(path).join(',').toStdString();
        }
    }
}

// A damaged page inside the history table (a torn write, a bad sector) is found by SQLite's own
// check, not by reading the first row: the table is put aside, the range list is untouched.
TEST_F(TaskHistoryStoreTest, ADamagedPageOfTheHistoryTableLeavesTheRangeListInPlace) {
    {
        StorageRun before(file());
        before.saveRanges(ranges);
        before.reboot({{"10.0.0.1", ""}});
    }
    int pageSize = 0;
    int lastLeaf = 0;
    withSql(file(), [&](QSqlQuery& q) {
        // Enough rows for the table to span many pages, so the damaged one is not the first read.
        ASSERT_TRUE(q.exec(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                           "INSERT INTO task_history (key, time, payload) SELECT 'filler' || i, i, "
                           "randomblob(3000) FROM n")));
        // Moves all pages from the write-ahead log into the main file and empties the log.
        // Otherwise SQLite could read an intact copy of the page from the log and never meet the
        // damage.
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA page_size")) && q.next());
        pageSize = q.value(0).toInt();
        // Finds the highest leaf page that belongs to the history table, so the damage hits
        // neither the range list nor an inner page of the tree.
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT max(pageno) FROM dbstat WHERE name = 'task_history' AND "
                                          "pagetype = 'leaf'")) &&
                    q.next());
        lastLeaf = q.value(0).toInt();
    });
    // Page 1 holds the file header and the schema; overwriting it would ruin the whole database
    // and test something else.
    ASSERT_GT(lastLeaf, 2);
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // SQLite counts pages from 1, so page n starts at (n - 1) times the page size: page 30
        // with 4096-byte pages starts at byte 118,784.
        ASSERT_TRUE(f.seek(qint64(lastLeaf - 1) * pageSize));
        f.write(QByteArray(pageSize, '\x5a'));
    }
    {
        StorageRun after(file());
        after.waitLoaded();
        EXPECT_EQ(after.readRanges(), ranges);
        EXPECT_TRUE(after.rangeProblems.isEmpty()) << after.rangeProblems.join('\n').toStdString();
        after.reboot({{"10.0.0.3", ""}});
        ASSERT_EQ(after.historyProblems.size(), 1);
        EXPECT_TRUE(after.historyProblems.front().contains("kept aside"))
            << after.historyProblems.front().toStdString();
        IpRangeMap changed = ranges;
        changed.insert("10.0.9.9", IpRangeInfo::create(true, "new"));
        after.saveRanges(changed);
    }
    // Putting the entire file aside would also have taken the range list away; here one table is
    // the unit that gets replaced.
    EXPECT_FALSE(QDir(dir.path()).entryList({"*.damaged-*"}).size()) << "the file itself was set aside";
    StorageRun again(file());
    again.waitLoaded();
    EXPECT_EQ(again.readRanges().size(), ranges.size() + 1);
    // Just the reboot done after the damage: the first task and the filler rows stayed behind in
    // the table put aside.
    EXPECT_EQ(again.history->earlier().size(), 1);
    EXPECT_TRUE(again.historyProblems.isEmpty()) << again.historyProblems.join('\n').toStdString();
}

#include "app/app_services.h"
#include "core/storage/ip_range_info_adapter.h"
#include "core/storage/range_list.h"
#include "core/storage/range_store.h"
#include "core/util/app_exception.h"
#include "core/work/notification_service.h"
#include "support/range_fixtures.h"
#include "support/sql_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

namespace {
// EXPECT is used because the fatal gtest assertions need a function returning void. After a failed
// check the helper therefore goes on to value().
template <typename T> T valueOf(const TaskOutcome<T>& pending) {
    EXPECT_TRUE(waitFor(pending));
    EXPECT_FALSE(pending.hasError()) << errorText(pending.error()).toStdString();
    return pending.value();
}

// The task is moved into track(), which turns it into an outcome that can be waited for and asked
// for its error.
template <typename T> T valueOf(QCoro::Task<T> task) {
    return valueOf(track(std::move(task)));
}

// A fatal failure here leaves only this helper. The calling test is marked as failed but continues
// with its next line.
void wait(const TaskOutcome<void>& pending) {
    ASSERT_TRUE(waitFor(pending));
    ASSERT_FALSE(pending.hasError()) << errorText(pending.error()).toStdString();
}

void wait(QCoro::Task<void> task) {
    wait(track(std::move(task)));
}

// Loading finishes through the event loop, so the loop has to be kept running until the holder
// says it is done.
void waitUntilLoaded(const RangeList& rangeList) {
    ASSERT_TRUE(spinUntil([&] { return rangeList.isStorageLoaded(); }));
}

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A store in a fresh temporary folder that collects the problems told to the operator.
class RangeStoreTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The handler captures the fixture, so the store must not outlive the test. Stores opened one
    // after another in a test add to the same problems list.
    std::unique_ptr<RangeStore> open() {
        auto storage = std::make_unique<RangeStore>(file());
        storage->setProblemHandler([this](const QString& text) { problems << text; });
        return storage;
    }
    QString file() const { return dir.filePath("ip_ranges.sqlite"); }
    // Finds copies of a damaged store by the name prefix they get when set aside.
    QStringList asideFiles() const {
        return QDir(dir.path()).entryList({"ip_ranges.sqlite.damaged-*"}, QDir::Files);
    }

    QTemporaryDir dir;
    QStringList problems;
};

// The entries cover an enabled and a disabled flag, an empty description, and one with non-ASCII
// letters and quotation marks, which must come back unchanged from the database.
const IpRangeMap sample{{"10.0.0.100", rangeEntry(true, "hundred")},
                        {"10.0.0.2", rangeEntry(false, "")},
                        {"192.168.0.0-1.255", rangeEntry(true, "ünïcode \"quoted\"")}};
} // namespace

TEST(IpRangeInfoAdapter, RecordFraming) {
    const QByteArray bytes = IpRangeInfoAdapter::write(rangeEntry(true, "ab"));
    // type id 0, two fields; field 0 a boolean; field 1 a text of two bytes.
    EXPECT_EQ(bytes, QByteArray::fromHex("0002"
                                         "000101"
                                         "0102"
                                         "02000000"
                                         "6162"));
    EXPECT_EQ(IpRangeInfoAdapter::read(bytes), rangeEntry(true, "ab"));

    struct Case {
        const char* name;
        const char* hex;
        std::optional<IpRangeInfo> expected;
    };
    // A record that cannot be read in full gives nullopt instead of a partly filled entry.
    // Differing field order and unknown fields are the two deviations accepted here.
    const Case cases[] = {
        {"fields in the other order, description trimmed",
         "0002"
         "0102050000002020782020"
         "000100",
         rangeEntry(false, "x")},
        {"an unknown field is skipped",
         "0003"
         "070100"
         "000101"
         "010200000000",
         rangeEntry(true, "")},
        {"wrong type id",
         "0102"
         "000101"
         "010200000000",
         std::nullopt},
        {"flag is a text",
         "0002"
         "000200000000"
         "010200000000",
         std::nullopt},
        {"description missing",
         "0001"
         "000101",
         std::nullopt},
        {"description null",
         "0002"
         "000101"
         "0100",
         std::nullopt},
        {"text runs past the end",
         "0002"
         "000101"
         "0102ff000000",
         std::nullopt},
        {"trailing bytes",
         "0002"
         "000101"
         "010200000000"
         "00",
         std::nullopt},
        {"unknown value tag",
         "0002"
         "000109"
         "010200000000",
         std::nullopt},
        {"invalid UTF-8",
         "0002"
         "000101"
         "010202000000c328",
         std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IpRangeInfoAdapter::read(QByteArray::fromHex(c.hex)), c.expected) << c.name;
    }
}

TEST_F(RangeStoreTest, ListSurvivesARestartInSavedOrder) {
    {
        // The inner scope destroys this store before the next one opens, so the second read can
        // only come from the file.
        auto storage = open();
        EXPECT_TRUE(valueOf(storage->readIpRanges()).isEmpty());
        wait(storage->saveIpRanges(sample));
    }
    auto storage = open();
    EXPECT_EQ(valueOf(storage->readIpRanges()), sample);
    EXPECT_EQ(valueOf(storage->readIpRanges()).size(), 0) << "the list is read once, at start";
    EXPECT_TRUE(problems.isEmpty());

    // This looks into the file over a connection of its own while the store is still open. The WAL
    // mode is recorded in the database file, so another connection sees it too.
    withSql(file(), [](QSqlQuery& q) {
        ASSERT_TRUE(q.exec("PRAGMA journal_mode") && q.next());
        EXPECT_EQ(q.value(0).toString(), "wal");
        ASSERT_TRUE(q.exec("SELECT value FROM query WHERE key = '10.0.0.100'") && q.next());
        EXPECT_EQ(q.value(0).toByteArray(), IpRangeInfoAdapter::write(rangeEntry(true, "hundred")));
    });
}

TEST_F(RangeStoreTest, SavesApplyInTheOrderStartedAndTheLastRemains) {
    auto storage = open();
    valueOf(storage->readIpRanges());
    std::vector<TaskOutcome<void>> saves;
    // The saves are started without waiting in between, so they pile up. Lists hold one to seven
    // ranges, for example 7 for i = 6 and 1 for i = 7, and use different keys, so rows left over
    // from an earlier list would show up in the final comparison.
    for (int i = 1; i <= 50; ++i) {
        IpRangeMap list;
        for (int k = 0; k < i % 7 + 1; ++k)
            list.insert(QStringLiteral("10.%1.%2.0-255").arg(i).arg(k),
                        rangeEntry(k % 2, QString::number(i)));
        saves.push_back(track(storage->saveIpRanges(list)));
    }
    IpRangeMap last{{"1.1.1.1", rangeEntry(true, "last")}};
    saves.push_back(track(storage->saveIpRanges(last)));
    for (const auto& save : saves)
        wait(save);

    // The store is destroyed first so that the check reads the file as a restart would.
    storage.reset();
    auto reopened = open();
    EXPECT_EQ(valueOf(reopened->readIpRanges()), last);
    EXPECT_TRUE(problems.isEmpty());
}

TEST_F(RangeStoreTest, CloseWritesQueuedSavesAndLaterSavesFail) {
    auto storage = open();
    // Nothing has been read or awaited yet, so this save is still in the queue when close() is
    // called.
    auto first = track(storage->saveIpRanges(sample));
    storage->close(); // without having run the event loop
    ASSERT_TRUE(first.isCompleted());
    EXPECT_FALSE(first.hasError());
    // A save after close() completes at once with an error. It carries an empty list, so the
    // reopened store would come back empty if it had been written.
    auto late = track(storage->saveIpRanges(IpRangeMap{}));
    ASSERT_TRUE(late.isCompleted());
    EXPECT_TRUE(late.hasError());

    auto reopened = open();
    EXPECT_EQ(valueOf(reopened->readIpRanges()), sample);
}

TEST_F(RangeStoreTest, UndecodableRecordsBecomeDisabledEntries) {
    {
        auto storage = open();
        valueOf(storage->readIpRanges());
        wait(storage->saveIpRanges(sample));
    }
    withSql(file(), [](QSqlQuery& q) {
        // One value is removed and the other cut to two bytes, while both keys stay intact. The
        // ranges can therefore still be listed, disabled and without a description, and no problem
        // is reported.
        ASSERT_TRUE(q.exec("UPDATE query SET value = NULL WHERE key = '10.0.0.100'"));
        ASSERT_TRUE(q.exec("UPDATE query SET value = x'0102' WHERE key = '10.0.0.2'"));
    });
    auto storage = open();
    EXPECT_EQ(valueOf(storage->readIpRanges()),
              (IpRangeMap{{"10.0.0.100", rangeEntry(false, "")},
                          {"10.0.0.2", rangeEntry(false, "")},
                          {"192.168.0.0-1.255", sample.value("192.168.0.0-1.255")}}));
    EXPECT_TRUE(problems.isEmpty());
}

TEST_F(RangeStoreTest, DamagedFileIsKeptAsideAndAFreshStoreTakesOver) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> damage;
    };
    const Case cases[] = {
        {"not a database", [](const QString& path) { writeBytes(path, QByteArray(5000, 'z')); }},
        {"pages overwritten",
         [](const QString& path) {
             // The first 4096 bytes stay as they were, so the file still starts with a valid
             // SQLite header and the damage lies further in. The size check makes sure there is
             // enough behind them to overwrite.
             QByteArray bytes = readBytes(path);
             ASSERT_GT(bytes.size(), 8192);
             // The pattern changes from byte to byte: offset 4096 gets A5 and offset 4097 gets A2.
             for (qsizetype i = 4096; i < bytes.size(); ++i)
                 bytes[i] = char(0xA5 ^ (i * 7));
             writeBytes(path, bytes);
         }},
        {"another program's database",
         [](const QString& path) {
             // The result is a healthy SQLite database without the store's table, and it is set
             // aside just like a damaged one.
             QFile::remove(path);
             withSql(path, [](QSqlQuery& q) { ASSERT_TRUE(q.exec("CREATE TABLE notes (text TEXT)")); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder. Copies set aside by an earlier case must go, or the count of
        // exactly one below would fail.
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.filePath(name));
        problems.clear();
        {
            // A list long enough to span several pages, checkpointed into the main file.
            IpRangeMap big;
            // i / 2 runs from 0 to 199, which gives 200 different ranges and keeps the second
            // number of the address within 255.
            for (int i = 0; i < 400; ++i)
                big.insert(QStringLiteral("10.%1.0.0-255").arg(i / 2),
                           rangeEntry(true, QString(40, QChar('a' + i % 26))));
            auto storage = open();
            valueOf(storage->readIpRanges());
            wait(storage->saveIpRanges(big));
        }
        c.damage(file());
        // The bytes are taken after the damage and before a store opens the file, so they show
        // what the copy must contain.
        const QByteArray damaged = readBytes(file());

        auto storage = open();
        EXPECT_TRUE(valueOf(storage->readIpRanges()).isEmpty());
        // The message may arrive after the read has completed, so the event loop runs until it is
        // there.
        ASSERT_TRUE(spinUntil([&] { return !problems.isEmpty(); }));
        ASSERT_EQ(asideFiles().size(), 1);
        EXPECT_EQ(readBytes(dir.filePath(asideFiles().first())), damaged)
            << "the damaged file is kept unchanged";
        EXPECT_TRUE(problems.first().contains(asideFiles().first())) << problems.first().toStdString();

        wait(storage->saveIpRanges(sample));
        storage.reset();
        auto reopened = open();
        EXPECT_EQ(valueOf(reopened->readIpRanges()), sample);
        // The reopened store reports into the same list, so a count of 1 also shows that the fresh
        // file opened without a complaint.
        EXPECT_EQ(problems.size(), 1) << "told once";
    }
}

// What the operator sees of a damaged store: one red card that stays until closed, naming the
// copy kept aside; the list then works on the fresh store and survives a restart.
TEST_F(RangeStoreTest, DamagedStoreEndsInOneCardThatStays) {
    writeBytes(file(), QByteArray(6000, char(0xA5)));
    const QByteArray damaged = readBytes(file());
    // The service is declared outside the inner scope, so the card can be examined after the list
    // and its store are gone.
    NotificationService notifications;
    {
        RangeList rangeList;
        // Notices are connected before the storage is added, so a problem raised while loading
        // already has a receiver.
        AppServices::showRangeListNotices(rangeList, notifications, &rangeList);
        rangeList.addStorageSync(std::make_shared<RangeStore>(file()));
        waitUntilLoaded(rangeList);
        ASSERT_TRUE(spinUntil([&] { return !notifications.notifications().isEmpty(); }));
        rangeList.addRange("10.0.0.7", rangeEntry(true, "after the damage"));
        // Closing writes the added range to the fresh store, which the reopened store below
        // depends on.
        rangeList.closeStorage();
    }
    ASSERT_EQ(notifications.notifications().size(), 1);
    const auto card = notifications.notifications().front();
    EXPECT_EQ(card->kind(), NotificationKind::error);
    EXPECT_EQ(card->title(), std::optional<QString>(RangeList::storageProblemTitle()));
    EXPECT_FALSE(card->autoRemove());
    ASSERT_EQ(asideFiles().size(), 1);
    EXPECT_TRUE(card->message().contains(asideFiles().first())) << card->message().toStdString();
    EXPECT_EQ(readBytes(dir.filePath(asideFiles().first())), damaged);

    auto reopened = open();
    EXPECT_EQ(valueOf(reopened->readIpRanges()),
              (IpRangeMap{{"10.0.0.7", rangeEntry(true, "after the damage")}}));
    // The first store was made without open(), so this list holds only what the reopened store
    // reported.
    EXPECT_TRUE(problems.isEmpty());
}

TEST_F(RangeStoreTest, UnopenableStoreKeepsTheListInMemoryAndTellsOnce) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("ip_ranges.sqlite/inside")); // a folder where the file should be
    RangeList rangeList;
    QSignalSpy problemSpy(&rangeList, &RangeList::problemReported);
    rangeList.addStorageSync(std::make_shared<RangeStore>(file()));
    // Loading counts as finished even though the store could not be opened, so the holder does not
    // wait forever.
    waitUntilLoaded(rangeList);
    // Each of these two additions leads to a save that fails, yet both ranges stay in the list.
    rangeList.addRange("10.0.0.1", rangeEntry(true, ""));
    rangeList.addRange("10.0.0.2", rangeEntry(true, ""));
    EXPECT_EQ(rangeList.ranges().size(), 2);
    ASSERT_TRUE(spinUntil([&] { return problemSpy.count() >= 2; }, 3000));
    // The condition is always false, so this simply runs the event loop for 200 ms and gives an
    // unwanted third message time to appear.
    spinUntil([] { return false; }, 200);
    // One message for the store, one for the first failed save; the rest are not repeated.
    EXPECT_EQ(problemSpy.count(), 2);
    // The folder is left in place and is not set aside as a damaged store would be.
    EXPECT_TRUE(QFileInfo(file()).isDir());
    EXPECT_TRUE(asideFiles().isEmpty());
}

TEST_F(RangeStoreTest, HolderLoadsOnceAndStoresEveryLaterState) {
    {
        auto storage = open();
        valueOf(storage->readIpRanges());
        // The store accepts "bogus" as a key without checking it. The holder drops it when
        // loading, as the comparison below shows.
        wait(storage->saveIpRanges(
            IpRangeMap{{"10.0.0.2", rangeEntry(true, " stored ")}, {"bogus", rangeEntry(true, "")}}));
    }
    auto storage = std::make_shared<RangeStore>(file());
    RangeList rangeList;
    // Added while the store is still loading: kept, and stored once the load is done.
    rangeList.addRange("10.0.0.7", rangeEntry(false, "early"));
    rangeList.addStorageSync(storage);
    rangeList.addStorageSync(std::make_shared<RangeStore>(dir.filePath("other.sqlite"))); // ignored
    waitUntilLoaded(rangeList);
    // The range added early comes first and the loaded one is appended behind it.
    EXPECT_EQ(rangeList.ranges(), (IpRangeMap{{"10.0.0.7", rangeEntry(false, "early")},
                                              {"10.0.0.2", rangeEntry(true, "stored")}}));

    // Descending by description puts "stored" before "late", which gives the order expected in the
    // file. The three changes that follow are not awaited, and closeStorage() has to bring the
    // last of them to the file.
    rangeList.setComparator(RangeComparators::descriptionDescComparator);
    rangeList.addRange("10.0.0.9", rangeEntry(true, "late"));
    rangeList.removeRange("10.0.0.7");
    rangeList.closeStorage();

    auto reopened = open();
    EXPECT_EQ(valueOf(reopened->readIpRanges()),
              (IpRangeMap{{"10.0.0.2", rangeEntry(true, "stored")}, {"10.0.0.9", rangeEntry(true, "late")}}))
        << "the store holds the last state, in display order";
    // The second storage was refused before it created a file.
    EXPECT_FALSE(QFile::exists(dir.filePath("other.sqlite")));
}

TEST(RangeStoreLocation, DefaultsToTheApplicationDataFolder) {
    // Test mode keeps Qt's standard paths away from the user's real data. It applies to the whole
    // process, so it is switched off again at the end.
    QStandardPaths::setTestModeEnabled(true);
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Qt's test folder: ~/.qttest/… on Linux, …/AppData/Roaming/qttest/… on Windows.
    EXPECT_TRUE(location.contains("qttest")) << location.toStdString();
    EXPECT_EQ(RangeStore::defaultFilePath(), location + "/ip_ranges.sqlite");
    QStandardPaths::setTestModeEnabled(false);
}

// A list stored before ranges were bounded in size: its too large ranges stay listed, switched
// off and said so once, and the next save keeps them.
TEST_F(RangeStoreTest, StoredRangesTooLargeToScanStayListedSwitchedOff) {
    {
        auto storage = open();
        wait(storage->saveIpRanges(IpRangeMap{{"0.0.0.0-255.255.255.255", rangeEntry(true, "everything")},
                                              {"10.0.0.0-11.0.0.0", rangeEntry(false, "")},
                                              {"10.0.0.7", rangeEntry(true, "rack")}}));
    }
    {
        RangeList rangeList;
        QSignalSpy notices(&rangeList, &RangeList::noticeReported);
        rangeList.addStorageSync(std::make_shared<RangeStore>(file()));
        waitUntilLoaded(rangeList);
        EXPECT_EQ(rangeList.ranges().value("0.0.0.0-255.255.255.255"), rangeEntry(false, "everything"));
        EXPECT_EQ(rangeList.ranges().value("10.0.0.0-11.0.0.0"), rangeEntry(false, ""));
        EXPECT_EQ(rangeList.enabledRanges(), QStringList{"10.0.0.7"});
        ASSERT_EQ(notices.count(), 1);
        const QString notice = notices.at(0).at(1).toString();
        EXPECT_TRUE(notice.contains("0.0.0.0-255.255.255.255") && notice.contains("10.0.0.0-11.0.0.0") &&
                    notice.contains("too large to scan"))
            << notice.toStdString();
        rangeList.addRange("10.0.0.8", rangeEntry(true, ""));
        rangeList.closeStorage();
    }
    auto reopened = open();
    EXPECT_EQ(valueOf(reopened->readIpRanges()).keys(),
              QStringList({"0.0.0.0-255.255.255.255", "10.0.0.0-11.0.0.0", "10.0.0.7", "10.0.0.8"}));
}

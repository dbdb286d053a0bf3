#include "app/app_services.h"
#include "core/storage/range_file.h"
#include "core/storage/range_list.h"
#include "core/work/notification_service.h"
#include "support/range_fixtures.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#if !defined(Q_OS_WIN)
#include <sys/resource.h>
#endif

namespace {
// A file that can't be opened gives empty bytes, which then fail the comparison with the expected
// content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT macros return without a value, so this has to be a void function, and a failure ends
// only the helper, not the calling test. The file is closed when the object goes, so its content
// is complete for the reader that follows.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class ImportExportTest : public ::testing::Test {
protected:
    // The two descriptions hold what an encoder may get wrong: quotes, letters outside ASCII and a
    // slash. One range is enabled and the other isn't, so that a lost or kept flag can be seen.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        rangeList.addRange("10.0.0.2", rangeEntry(true, "rack \"A\""));
        rangeList.addRange("10.0.1.0-255", rangeEntry(false, "ünïcode / slash"));
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    RangeList rangeList;
};
} // namespace

TEST_F(ImportExportTest, ExportWritesCompactJsonRangeFirstInInsertionOrder) {
    rangeList.setComparator(RangeComparators::ipRangeDescComparator); // display order must not matter
    ASSERT_TRUE(rangeList.exportToFile(path("list.json")));
    // Quotes are escaped, while the slash and the letters outside ASCII are written as they are,
    // in UTF-8. There is no space between the elements and no enabled flag.
    EXPECT_EQ(readAll(path("list.json")),
              QString::fromUtf8(R"([{"range":"10.0.0.2","descr":"rack \"A\""},)"
                                R"({"range":"10.0.1.0-255","descr":"ünïcode / slash"}])")
                  .toUtf8());
    // An empty list is still written as an array, the only outer form the import accepts.
    EXPECT_EQ(RangeFile::encode(IpRangeMap{}), "[]");
}

TEST_F(ImportExportTest, ExportThenImportGivesTheSameRangesAndDescriptions) {
    ASSERT_TRUE(rangeList.exportToFile(path("list.json")));

    RangeList other;
    QSignalSpy published(&other, &RangeList::stateChanged);
    ASSERT_TRUE(other.importFromFile(path("list.json")));
    // The whole import is published as one change, not as one per range.
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(other.ranges(), (IpRangeMap{{"10.0.0.2", rangeEntry(false, "rack \"A\"")},
                                          {"10.0.1.0-255", rangeEntry(false, "ünïcode / slash")}}));
    EXPECT_TRUE(other.state().checkedRanges.isEmpty());
}

// A range already listed keeps its enabled flag, so importing a file that holds a range in use does
// not stop its scanning; its description follows the file only where the file has one.
TEST_F(ImportExportTest, ImportKeepsTheEnabledFlagOfRangesAlreadyListed) {
    RangeList list;
    list.addRange("10.0.0.1", rangeEntry(true, "in use"));
    list.addRange("10.0.0.2", rangeEntry(true, "in use too"));
    list.addRange("10.0.0.3", rangeEntry(false, "parked"));
    // The entries cover four situations: a listed range with a new description, a listed one
    // without any, a disabled one that is renamed, and a new one. The spaces around " from file "
    // are there to be trimmed.
    writeAll(path("in.json"),
             R"([{"range":"10.0.0.1","descr":" from file "},{"range":"10.0.0.2"},)"
             R"({"range":"10.0.0.3","descr":"renamed"},{"range":"10.0.0.4","descr":"new"}])");
    QSignalSpy published(&list, &RangeList::stateChanged);
    ASSERT_TRUE(list.importFromFile(path("in.json")));
    EXPECT_EQ(published.count(), 1);
    // An absent description keeps "in use too", whereas one that is present replaces the old text.
    // The new range starts disabled.
    EXPECT_EQ(list.ranges(), (IpRangeMap{{"10.0.0.1", rangeEntry(true, "from file")},
                                         {"10.0.0.2", rangeEntry(true, "in use too")},
                                         {"10.0.0.3", rangeEntry(false, "renamed")},
                                         {"10.0.0.4", rangeEntry(false, "new")}}));
    EXPECT_EQ(list.state().checkedRanges, QStringList({"10.0.0.1", "10.0.0.2"}));
}

TEST_F(ImportExportTest, ImportSkipsInvalidRangesOneByOne) {
    // A plain entry is followed by one with an invalid range text, then by the same range twice,
    // first with a null description and then with a padded one.
    writeAll(path("in.json"),
             R"([{"range":"1.2.3.4"},{"range":"x","descr":"bad"},{"range":"5.6.7.8","descr":null},)"
             R"({"range":"5.6.7.8","descr":"  later wins "}])");
    QSignalSpy notices(&rangeList, &RangeList::noticeReported);
    QSignalSpy problems(&rangeList, &RangeList::problemReported);
    ASSERT_TRUE(rangeList.importFromFile(path("in.json")));
    // Ranges from the file go after those already listed, and the repeated range appears once.
    EXPECT_EQ(rangeList.ranges().keys(), QStringList({"10.0.0.2", "10.0.1.0-255", "1.2.3.4", "5.6.7.8"}));
    // A new range without a description gets an empty one.
    EXPECT_EQ(rangeList.ranges().value("1.2.3.4"), rangeEntry(false, ""));
    EXPECT_EQ(rangeList.ranges().value("5.6.7.8"), rangeEntry(false, "later wins"));
    // A skipped entry doesn't make the import fail, so it is reported as a notice and not as a
    // problem.
    EXPECT_EQ(problems.count(), 0);
    ASSERT_EQ(notices.count(), 1);
    // The second signal argument is the message, and it has to name the skipped text so the user
    // can find it.
    EXPECT_TRUE(notices.at(0).at(1).toString().contains("x")) << notices.at(0).at(1).toString().toStdString();
}

TEST_F(ImportExportTest, ImportTakesNetworksAsWrittenAndSkipsTooLargeOnes) {
    writeAll(path("in.json"), R"([{"range":"10.0.3.0/24","descr":"rack 3"},{"range":"10.0.0.0/7"},)"
                              R"({"range":"0.0.0.0-255.255.255.255"},{"range":"10.0.0.0-10.255.255.255"}])");
    QSignalSpy notices(&rangeList, &RangeList::noticeReported);
    ASSERT_TRUE(rangeList.importFromFile(path("in.json")));
    EXPECT_EQ(rangeList.ranges().keys(),
              QStringList({"10.0.0.2", "10.0.1.0-255", "10.0.3.0/24", "10.0.0.0-10.255.255.255"}));
    EXPECT_EQ(rangeList.ranges().value("10.0.3.0/24"), rangeEntry(false, "rack 3"));
    // The operator is told why: their size, not their form.
    ASSERT_EQ(notices.count(), 1);
    const QString notice = notices.at(0).at(1).toString();
    EXPECT_TRUE(
        notice.contains("2 range(s) of the file are too large to scan (more than 16777216 addresses, a /8)"))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains("10.0.0.0/7, 0.0.0.0-255.255.255.255")) << notice.toStdString();
}

// Here the shape of the file is wrong, not merely the text of a range, so nothing at all is taken
// over. In the cases that mention "Entry 2" the first entry is valid, and it must not be added
// either.
TEST_F(ImportExportTest, FailedImportReportsAndLeavesTheListUnchanged) {
    struct Case {
        const char* name;
        QByteArray content;
        // A word the message must contain, so that it points to the cause. Entries are counted
        // from 1: the second element is "Entry 2".
        const char* mentions;
    };
    // Brackets that only open, 200,000 deep. The parser has to answer with an error and not run
    // out of stack.
    QByteArray deep(200'000, '[');
    const Case cases[] = {
        {"bare object", R"({"range":"1.2.3.4","descr":""})", "array"},
        {"element without range", R"([{"range":"1.2.3.4"},{"descr":"no range"}])", "Entry 2"},
        {"range not a text", R"([{"range":17}])", "Entry 1"},
        {"descr not a text", R"([{"range":"1.2.3.4","descr":5}])", "descr"},
        {"element not an object", R"([{"range":"1.2.3.4"},"1.2.3.5"])", "Entry 2"},
        {"not json", "range,descr\n1.2.3.4,x\n", "JSON"},
        {"empty file", "", "JSON"},
        {"deeply nested", deep, "JSON"},
    };
    const IpRangeMap before = rangeList.ranges();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(path("in.json"), c.content);
        // Both spies are made anew for each case, so their counts start from zero.
        QSignalSpy problems(&rangeList, &RangeList::problemReported);
        QSignalSpy published(&rangeList, &RangeList::stateChanged);
        EXPECT_FALSE(rangeList.importFromFile(path("in.json")));
        // A failed import must not even publish an unchanged state, which listeners would take for
        // a change.
        EXPECT_EQ(published.count(), 0);
        EXPECT_EQ(rangeList.ranges(), before);
        ASSERT_EQ(problems.count(), 1);
        EXPECT_EQ(problems.at(0).at(0).toString(), "Import failed");
        EXPECT_TRUE(problems.at(0).at(1).toString().contains(QLatin1String(c.mentions)))
            << problems.at(0).at(1).toString().toStdString();
    }
}

TEST_F(ImportExportTest, UnreadableOrOversizedFilesFailWithAMessage) {
    QFile big(path("big.json"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the limit, the smallest size that must be refused.
    ASSERT_TRUE(big.resize(RangeFile::maxFileBytes + 1)); // sparse: costs no disk
    big.close();

    // Three different obstacles: a file that doesn't exist, a folder in place of a file, and a
    // file that is too big.
    for (const QString& target : {path("missing.json"), dir.path(), path("big.json")}) {
        QSignalSpy problems(&rangeList, &RangeList::problemReported);
        EXPECT_FALSE(rangeList.importFromFile(target)) << target.toStdString();
        ASSERT_EQ(problems.count(), 1);
        EXPECT_FALSE(problems.at(0).at(1).toString().isEmpty());
    }
    // Only the two ranges from SetUp are left.
    EXPECT_EQ(rangeList.ranges().size(), 2);
}

// Hostile files end in one red card naming the file, as the program shows it, and the list stays.
TEST_F(ImportExportTest, HostileFilesEndInACardAndLeaveTheListIntact) {
    NotificationService notifications;
    // Turns the list's reports into cards, so the checks below cover what the user gets to see and
    // not just the signal.
    AppServices::showRangeListNotices(rangeList, notifications, &rangeList);

    // One entry takes 232 bytes, so about 45,000 of them are needed. The closing entry has no
    // comma after it, which keeps the JSON well formed: only the amount of data is left as a
    // reason to refuse it.
    QByteArray tenMegabytes = "[";
    while (tenMegabytes.size() < 10 * 1024 * 1024)
        tenMegabytes += R"({"range":"10.0.0.1","descr":")" + QByteArray(200, 'x') + R"("},)";
    tenMegabytes += R"({"range":"10.0.0.2"}])";
    // Each bracket that opens is also closed, so unlike a file cut short this one can't be refused
    // for being incomplete.
    const QByteArray nestedDescr =
        R"([{"range":"1.2.3.4","descr":)" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}]";
    // The same depth built from objects, each being the range of the one around it, with a valid
    // address at the core.
    QByteArray nestedObjects;
    for (int i = 0; i < 5000; ++i)
        nestedObjects += R"({"range":)";
    nestedObjects += R"("1.2.3.4")" + QByteArray(5000, '}');

    struct Case {
        const char* name;
        QByteArray content;
    };
    // The cases go from sheer size and depth through wrong types to broken text. The bytes 0xff,
    // 0xfe and 0xc0 occur in no valid UTF-8, and the last case ends after two bytes of a
    // three-byte character.
    const Case cases[] = {
        {"10 MB of valid entries", tenMegabytes},
        {"deeply nested value", nestedDescr},
        {"deeply nested objects", nestedObjects},
        {"a text", R"("10.0.0.1")"},
        {"null", "null"},
        {"array of arrays", R"([["10.0.0.1","x"]])"},
        {"range as a list", R"([{"range":["10.0.0.1"]}])"},
        {"descr as an object", R"([{"range":"10.0.0.1","descr":{"text":"x"}}])"},
        {"invalid UTF-8 in descr", "[{\"range\":\"10.0.0.1\",\"descr\":\"rack \xff\xfe\"}]"},
        {"invalid UTF-8 in range", "[{\"range\":\"10.0.0.\xc0\xaf\"}]"},
        {"truncated UTF-8 sequence at the end", "[{\"range\":\"10.0.0.1\",\"descr\":\"\xe2\x82"},
    };
    const IpRangeMap before = rangeList.ranges();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("hostile.json");
        writeAll(file, c.content);
        // Cards of earlier cases may still be up, so each case compares with the number at its own
        // start.
        const qsizetype cardsBefore = notifications.notifications().size();
        QSignalSpy published(&rangeList, &RangeList::stateChanged);
        EXPECT_FALSE(rangeList.importFromFile(file));
        EXPECT_EQ(published.count(), 0);
        EXPECT_EQ(rangeList.ranges(), before);
        // Stops the test if there is no new card, as back() would otherwise return the card of an
        // earlier case and the checks would pass on it.
        ASSERT_EQ(notifications.notifications().size(), cardsBefore + 1);
        const auto card = notifications.notifications().back();
        EXPECT_EQ(card->kind(), NotificationKind::error);
        EXPECT_EQ(card->title(), std::optional<QString>("Import failed"));
        EXPECT_TRUE(card->message().contains("hostile.json")) << card->message().toStdString();
        EXPECT_LT(card->message().size(), 300) << "a short message, not the file's content";
    }
}

TEST_F(ImportExportTest, FailedExportKeepsTheExistingFile) {
    const QByteArray original = R"([{"range":"9.9.9.9","descr":"keep me"}])";
    writeAll(path("keep.json"), original);
    // The two divisions by 256 keep each part of the address valid: the last one, 1999, gives
    // 10.1.7.207. Written out, 2000 entries take more than 60,000 bytes, far beyond the limit set
    // below.
    IpRangeMap many;
    for (int i = 0; i < 2000; ++i)
        many.insert(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256), rangeEntry(false, "x"));
    rangeList.addRangesIgnoringErrors(many);

#if !defined(Q_OS_WIN)
    // Let the write run out of room half-way (as on a full disk).
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error that the export can report.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
    // restored without special rights.
    tight.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    QSignalSpy problems(&rangeList, &RangeList::problemReported);
    const bool exported = rangeList.exportToFile(path("keep.json"));
    // Restored before any check runs, because the limit holds for the whole process and a failing
    // ASSERT would leave the test with it still in force.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(exported);
    ASSERT_EQ(problems.count(), 1);
    EXPECT_EQ(problems.at(0).at(0).toString(), "Export failed");
    // The old content survives byte for byte, so an export must not write over the target before
    // the new content is complete.
    EXPECT_EQ(readAll(path("keep.json")), original);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList({"keep.json"})); // no temporary left behind
#else
    // Windows has no per-process file size limit to make a write run out of room; the full-disk
    // case runs on Linux only.
#endif

    // A path that cannot be a file fails the same way.
    QSignalSpy again(&rangeList, &RangeList::problemReported);
    EXPECT_FALSE(rangeList.exportToFile(dir.path()));
    // Missing folders aren't created on the way; the export fails instead.
    EXPECT_FALSE(rangeList.exportToFile(path("no/such/folder/list.json")));
    // One report for each of the two failed exports.
    EXPECT_EQ(again.count(), 2);
}

TEST_F(ImportExportTest, DialogsDecideCancelAndPath) {
    // Cancelled dialogs give absent and change nothing.
    rangeList.setFilePickers(
        [](const QString&) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        [](const QString&) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    // The pickers return without waiting for anything, so both tasks must be complete as soon as
    // they are started.
    auto cancelledImport = track(rangeList.importRanges());
    auto cancelledExport = track(rangeList.exportRanges());
    ASSERT_TRUE(cancelledImport.isCompleted() && cancelledExport.isCompleted());
    // A cancelled dialog gives no value, which differs from false, the result of an import or
    // export that was tried and failed.
    EXPECT_EQ(cancelledImport.value(), std::nullopt);
    EXPECT_EQ(cancelledExport.value(), std::nullopt);

    QStringList titles;
    const QString file = path("picked.json");
    // A coroutine lambda keeps its captures in the lambda object and not in the coroutine's own
    // state, so that object has to outlive each call it has started. The titles are captured by
    // reference, as the test reads them at the end.
    auto picker = [&titles, file](const QString& title) -> QCoro::Task<std::optional<QString>> {
        titles << title;
        co_return file;
    };
    // One picker serves both dialogs, so the title it is given is what tells them apart.
    rangeList.setFilePickers(picker, picker);
    auto exported = track(rangeList.exportRanges());
    ASSERT_TRUE(exported.isCompleted());
    EXPECT_EQ(exported.value(), std::optional<bool>(true));
    rangeList.removeRange("10.0.0.2");
    auto imported = track(rangeList.importRanges());
    ASSERT_TRUE(imported.isCompleted());
    EXPECT_EQ(imported.value(), std::optional<bool>(true));
    EXPECT_EQ(rangeList.ranges().keys(), QStringList({"10.0.1.0-255", "10.0.0.2"}));
    EXPECT_EQ(titles,
              QStringList({"Select file to save ip range list", "Select file to import ip range list"}));
}

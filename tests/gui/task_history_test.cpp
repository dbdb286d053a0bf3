#include "core/storage/range_store.h"
#include "core/work/notification_service.h"
#include "core/work/task_history_store.h"
#include "core/work/task_queue.h"
#include "gui/task_history/task_history_screen.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

// Hours are neither padded nor turned into days, so 100 hours give 100:00:00.000000. Below a
// second there are always six digits: 7 µs end in .000007. A negative span is its absolute value
// behind a minus sign: -1'500'000 gives -0:00:01.500000.
TEST(TaskHistory, FormatsSpans) {
    const struct {
        qint64 micros;
        const char* text;
    } cases[] = {
        {3'250'000, "0:00:03.250000"},
        {0, "0:00:00.000000"},
        {(12 * 3600 + 5 * 60 + 9) * 1'000'000LL + 7, "12:05:09.000007"},
        {-1'500'000, "-0:00:01.500000"},
        {100LL * 3600 * 1'000'000, "100:00:00.000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TaskHistoryScreen::formatSpan(c.micros), QString::fromLatin1(c.text)) << c.text;
    const QDateTime t0(QDate(2024, 3, 5), QTime(7, 4, 9, 42));
    EXPECT_EQ(TaskHistoryScreen::formatSpan(t0, t0.addMSecs(3250)), QStringLiteral("0:00:03.250000"));
    EXPECT_EQ(TaskHistoryScreen::formatSpan(t0, std::nullopt), QStringLiteral("\u2013"));
}

namespace {
QString entryText(QWidget* entry) {
    // The search covers every depth below the entry. Joining with line breaks lets one expected
    // string span several lines and so pin their order too.
    QStringList texts;
    for (auto* label : entry->findChildren<QLabel*>())
        texts.append(label->text());
    return texts.join(u'\n');
}
} // namespace

TEST(TaskHistory, ListsTasksWithTheirErrorsAndRemovesThem) {
    NotificationService cards;
    TaskEnvironment env{nullptr, &cards};
    TaskQueue tasks{TaskQueue::Options{.environment = env}};
    TaskHistoryScreen screen(&tasks);
    EXPECT_EQ(screen.entryCount(), 0);

    auto ok = fakeMiner("10.0.0.1", 1, true);
    auto bad1 = fakeMiner("10.0.0.2", 1, true);
    auto bad2 = fakeMiner("10.0.0.3", 1, true);
    bad1->failures.insert(QStringLiteral("reboot"), QStringLiteral("Connection refused"));
    bad2->failures.insert(QStringLiteral("reboot"), QStringLiteral("Wrong password"));
    ASSERT_TRUE(waitFor(track(tasks.command({{ok->ip(), ok}}, MinerCommand::plain(CommandKind::reboot)))));
    ASSERT_TRUE(waitFor(track(tasks.command({{ok->ip(), ok}, {bad1->ip(), bad1}, {bad2->ip(), bad2}},
                                            MinerCommand::plain(CommandKind::reboot)))));
    ASSERT_EQ(screen.entryCount(), 2);

    const QString clean = entryText(screen.entry(0));
    EXPECT_TRUE(clean.contains(QStringLiteral("Reboot")));
    EXPECT_TRUE(clean.contains(QStringLiteral("Iterations: 1")));
    EXPECT_TRUE(clean.contains(QStringLiteral("Errors: 0")));
    EXPECT_FALSE(clean.contains(QStringLiteral("Error by miner address:")));
    EXPECT_TRUE(clean.contains(QStringLiteral("Start delay: 0:00:")));

    const QString failed = entryText(screen.entry(1));
    EXPECT_TRUE(failed.contains(QStringLiteral("Iterations: 3\nSuccess: 1\nErrors: 2")));
    EXPECT_TRUE(failed.contains(QStringLiteral("Error by miner address:")));
    EXPECT_TRUE(failed.contains(QStringLiteral("10.0.0.2: Connection refused")));
    EXPECT_TRUE(failed.contains(QStringLiteral("10.0.0.3: Wrong password")));

    auto* remove = screen.entry(0)->findChild<QToolButton*>();
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->toolTip(), QStringLiteral("Remove task from history"));
    remove->click();
    ASSERT_EQ(screen.entryCount(), 1);
    EXPECT_EQ(tasks.taskHistory().size(), 1);
    screen.entry(0)->findChild<QToolButton*>()->click();
    EXPECT_EQ(screen.entryCount(), 0);
}

TEST(TaskHistory, TasksOfEarlierRunsComeFirstAndCanBeRemoved) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ip_ranges.sqlite");
    NotificationService cards;
    TaskEnvironment env{nullptr, &cards};
    {
        RangeStore store(path);
        TaskQueue tasks{TaskQueue::Options{.environment = env}};
        new TaskHistoryStore(&tasks, store.openJournal(TaskHistoryStore::journalSpec()));
        auto bad = fakeMiner("10.0.0.2", 1, true);
        bad->failures.insert(QStringLiteral("reboot"), QStringLiteral("Connection refused"));
        ASSERT_TRUE(
            waitFor(track(tasks.command({{bad->ip(), bad}}, MinerCommand::plain(CommandKind::reboot)))));
    }
    RangeStore store(path);
    TaskQueue tasks{TaskQueue::Options{.environment = env}};
    auto* history = new TaskHistoryStore(&tasks, store.openJournal(TaskHistoryStore::journalSpec()));
    TaskHistoryScreen screen(&tasks);
    ASSERT_TRUE(spinUntil([&] { return history->isLoaded(); }));
    ASSERT_EQ(screen.entryCount(), 1);
    auto ok = fakeMiner("10.0.0.1", 1, true);
    ASSERT_TRUE(waitFor(track(tasks.command({{ok->ip(), ok}}, MinerCommand::plain(CommandKind::reboot)))));
    ASSERT_EQ(screen.entryCount(), 2);
    const QString earlier = entryText(screen.entry(0));
    EXPECT_TRUE(earlier.contains(QStringLiteral("Iterations: 1\nSuccess: 0\nErrors: 1")));
    EXPECT_TRUE(earlier.contains(QStringLiteral("10.0.0.2: Connection refused")));
    EXPECT_TRUE(entryText(screen.entry(1)).contains(QStringLiteral("Errors: 0")));

    screen.entry(0)->findChild<QToolButton*>()->click();
    ASSERT_EQ(screen.entryCount(), 1);
    EXPECT_TRUE(history->earlier().isEmpty());
    EXPECT_EQ(tasks.taskHistory().size(), 1);
}

TEST(TaskHistory, AFirmwareUpdateShowsItsArchiveAndDigestAlsoAfterARestart) {
    QTemporaryDir dir;
    const QString archivePath = dir.filePath(QStringLiteral("s19-update.tar.gz"));
    {
        QFile file(archivePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("archive");
    }
    const QString details = QStringLiteral("Archive s19-update.tar.gz, SHA-256 ") +
                            QCryptographicHash::hash("archive", QCryptographicHash::Sha256).toHex();
    const auto detailsLabel = [](QWidget* entry) {
        return entry->findChild<QLabel*>(QStringLiteral("taskDetails"));
    };
    const QString path = dir.filePath("ip_ranges.sqlite");
    NotificationService cards;
    TaskEnvironment env{nullptr, &cards};
    {
        RangeStore store(path);
        TaskQueue tasks{TaskQueue::Options{.environment = env}};
        new TaskHistoryStore(&tasks, store.openJournal(TaskHistoryStore::journalSpec()));
        TaskHistoryScreen screen(&tasks);
        auto miner = fakeMiner("10.0.0.1", 1, true);
        ASSERT_TRUE(waitFor(track(tasks.command(
            {{miner->ip(), miner}}, MinerCommand::updateFirmware(FirmwareArchive::open(archivePath))))));
        ASSERT_EQ(screen.entryCount(), 1);
        QLabel* shown = detailsLabel(screen.entry(0));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->text(), details);
        EXPECT_TRUE(shown->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    RangeStore store(path);
    TaskQueue tasks{TaskQueue::Options{.environment = env}};
    auto* history = new TaskHistoryStore(&tasks, store.openJournal(TaskHistoryStore::journalSpec()));
    TaskHistoryScreen screen(&tasks);
    ASSERT_TRUE(spinUntil([&] { return history->isLoaded(); }));
    ASSERT_EQ(screen.entryCount(), 1);
    ASSERT_NE(detailsLabel(screen.entry(0)), nullptr);
    EXPECT_EQ(detailsLabel(screen.entry(0))->text(), details);
}

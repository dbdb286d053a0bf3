// Kills a process while it saves the range list, over a hundred times at random moments (also
// while it starts up and reads the store), and checks that the store always holds one complete
// list: the last one the writer reported as saved, or the one it was writing when it died.
#include "core/storage/range_store.h"
#include "core/util/app_exception.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// The list the writer saves as number n (see tests/tools/store_writer_main.cpp).
IpRangeMap listNumber(quint64 n) {
    IpRangeMap list;
    for (quint64 k = 0; k < 1 + n % 40; ++k)
        list.insert(QStringLiteral("10.0.%1.0-255").arg(k),
                    IpRangeInfo::create(n % 2 == 0, QStringLiteral("list %1").arg(n)));
    return list;
}

// The number of the last list the writer reported as saved, or -1.
qint64 lastReported(const QByteArray& output) {
    const QList<QByteArray> lines = output.trimmed().split('\n');
    bool ok = false;
    const qint64 n = lines.isEmpty() ? -1 : lines.last().toLongLong(&ok);
    return ok ? n : -1;
}
} // namespace

TEST(RangeStoreKill, KilledWriterLeavesTheSavedListOrTheNextOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("ip_ranges.sqlite");
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);

    constexpr int rounds = 120;
    int killedMidWrite = 0;
    int killedBeforeFirstSave = 0;
    qint64 previous = -1; // the list the store held after the previous round
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const quint64 base = quint64(round) * 100'000;
        QProcess writer;
        QByteArray output;
        QObject::connect(&writer, &QProcess::readyReadStandardOutput,
                         [&] { output += writer.readAllStandardOutput(); });
        writer.start(QStringLiteral(VANTORQ_STORE_WRITER_PATH), {file, QString::number(base)});
        ASSERT_TRUE(writer.waitForStarted(10'000));

        // Every fifth round (after the first) dies at a random moment of its start-up: opening,
        // checking or reading the store, or in its first save. The others die a random while after
        // their first save, so the kill lands in every phase of a save.
        const bool early = round > 1 && random.bounded(5) == 0;
        if (!early) {
            ASSERT_TRUE(spinUntil([&] { return lastReported(output) >= 0; }, 20'000))
                << writer.readAllStandardError().toStdString();
        }
        const int runUs = int(random.bounded(early ? 60'000 : 40'000));
        QElapsedTimer running;
        running.start();
        while (running.nsecsElapsed() < qint64(runUs) * 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        writer.kill(); // SIGKILL: no clean-up of any kind
        ASSERT_TRUE(writer.waitForFinished(10'000));
        output += writer.readAllStandardOutput();
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << writer.readAllStandardError().toStdString();

        // The writer's lists of this round run from `base`; before its first report the store may
        // still hold the previous round's list.
        const qint64 saved = lastReported(output);
        if (!early) {
            ASSERT_GE(saved, qint64(base));
        }

        QStringList problems;
        RangeStore storage(file);
        storage.setProblemHandler([&](const QString& text) { problems << text; });
        auto read = track(storage.readIpRanges());
        ASSERT_TRUE(waitFor(read));
        ASSERT_FALSE(read.hasError());
        const IpRangeMap found = read.value();
        ASSERT_FALSE(found.isEmpty());
        static const QRegularExpression number(QStringLiteral("^list (\\d+)$"));
        const auto match = number.match(found.at(0).second.descr);
        ASSERT_TRUE(match.hasMatch()) << found.at(0).second.descr.toStdString();
        const qint64 n = match.captured(1).toLongLong();
        EXPECT_EQ(found, listNumber(quint64(n))) << "list " << n << " is complete and unmixed";
        if (saved >= 0) {
            EXPECT_TRUE(n == saved || n == saved + 1) << "found list " << n << ", last saved " << saved;
        } else {
            EXPECT_TRUE(n == previous || n == qint64(base))
                << "found list " << n << ", previous round's " << previous;
            if (n == previous)
                ++killedBeforeFirstSave;
        }
        if (saved >= 0 && n == saved + 1)
            ++killedMidWrite; // committed, but killed before it could say so
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        previous = n;
    }
    RecordProperty("killed_between_commit_and_report", killedMidWrite);
    RecordProperty("killed_before_first_save", killedBeforeFirstSave);
}

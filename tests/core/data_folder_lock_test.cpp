#include "core/storage/data_folder_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(DataFolderLockTest, OneHolderAtATimeAndTheRefusalNamesIt) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data"));
    {
        DataFolderLock first(folder);
        ASSERT_TRUE(first.tryLock());
        EXPECT_TRUE(first.held());
        EXPECT_TRUE(QFile::exists(QDir(folder).filePath(DataFolderLock::fileName)));

        DataFolderLock second(folder);
        EXPECT_FALSE(second.tryLock());
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(
            second.refusal().contains(QStringLiteral("process %1").arg(QCoreApplication::applicationPid())))
            << second.refusal().toStdString();
        EXPECT_TRUE(second.refusal().contains(QDir::toNativeSeparators(folder)));
    }
    // Released with its holder.
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(DataFolderLock::fileName)));
    DataFolderLock next(folder);
    EXPECT_TRUE(next.tryLock());
}

// A program that crashed leaves its lock behind, naming a process that no longer runs; also an
// old lock is taken over, however long ago it was written.
TEST(DataFolderLockTest, TakesOverTheLockOfAProgramThatNoLongerRuns) {
    QTemporaryDir dir;
    QFile left(dir.filePath(DataFolderLock::fileName));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    // QLockFile's contents: pid, application name, host name. No process has the largest pid.
    left.write("2147483646\nvantorq_toolkit\n\n");
    left.close();
    DataFolderLock lock(dir.path());
    EXPECT_TRUE(lock.tryLock()) << lock.refusal().toStdString();
    EXPECT_TRUE(lock.held());
}

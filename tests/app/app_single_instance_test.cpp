// Two desktop programs on one data folder would overwrite each other's range list: the second is
// refused with a message naming the first, and once the first has ended (or crashed) a new one
// starts.

#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
class DesktopProgram {
public:
    explicit DesktopProgram(const QString& dataDir) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Windows asks a program to end with WM_CLOSE, which reaches real windows only.
#if defined(Q_OS_WIN)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("windows"));
#else
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#endif
        process_.setProcessEnvironment(env);
        process_.start(appExecutablePath(), {QStringLiteral("--data-dir"), dataDir});
    }
    ~DesktopProgram() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    QProcess& process() {
        return process_;
    }

    // Waits (generously: only a hang fails) until standard error holds `text`.
    bool saysOnStandardError(const QString& text) {
        const QDeadlineTimer deadline(30'000);
        while (!errors_.contains(text) && !deadline.hasExpired()) {
            if (process_.state() == QProcess::NotRunning)
                break;
            process_.waitForReadyRead(500);
            errors_ += QString::fromLocal8Bit(process_.readAllStandardError());
        }
        errors_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return errors_.contains(text);
    }
    const QString& errors() const {
        return errors_;
    }

    // Ends the program as the operator closing it would, and returns its exit code (-1: crashed).
    int end() {
        process_.terminate();
        if (!process_.waitForFinished(15'000))
            return -2;
        errors_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
    QString errors_;
};
} // namespace

TEST(AppSingleInstance, ASecondProgramOnTheSameDataFolderIsRefused) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    DesktopProgram first(data);
    ASSERT_TRUE(first.process().waitForStarted(10'000));
    QTest::qWait(1500);
    ASSERT_EQ(first.process().state(), QProcess::Running) << first.errors().toStdString();

    DesktopProgram second(data);
    ASSERT_TRUE(second.process().waitForStarted(10'000));
    EXPECT_TRUE(second.saysOnStandardError(
        QStringLiteral("process %1) is using the data folder").arg(first.process().processId())))
        << second.errors().toStdString();
    // It waits for the operator to close its message, then ends with a failure code.
    EXPECT_EQ(second.process().state(), QProcess::Running);
    EXPECT_EQ(second.end(), 1);

    // Another data folder is free.
    DesktopProgram elsewhere(dir.filePath(QStringLiteral("other")));
    QTest::qWait(1500);
    EXPECT_EQ(elsewhere.process().state(), QProcess::Running) << elsewhere.errors().toStdString();
    EXPECT_EQ(elsewhere.end(), 0);

    EXPECT_EQ(first.end(), 0) << first.errors().toStdString();
    DesktopProgram next(data);
    QTest::qWait(1500);
    EXPECT_EQ(next.process().state(), QProcess::Running) << next.errors().toStdString();
    EXPECT_FALSE(next.errors().contains(QStringLiteral("is using the data folder")));
    EXPECT_EQ(next.end(), 0);
}

TEST(AppSingleInstance, AProgramThatCrashedDoesNotBlockTheNext) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    {
        DesktopProgram crashed(data);
        ASSERT_TRUE(crashed.process().waitForStarted(10'000));
        QTest::qWait(1500);
        crashed.process().kill();
        ASSERT_TRUE(crashed.process().waitForFinished(15'000));
    }
    ASSERT_TRUE(QFile::exists(QDir(data).filePath(QStringLiteral("instance.lock"))));
    DesktopProgram next(data);
    QTest::qWait(1500);
    EXPECT_EQ(next.process().state(), QProcess::Running) << next.errors().toStdString();
    EXPECT_EQ(next.end(), 0);
}

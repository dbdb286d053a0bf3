#include "support/test_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The real program starts, shows its window and quits cleanly on SIGTERM: exit code 0, no
// warning printed, no thread left behind.
TEST(AppStartup, StartsAndQuitsCleanly) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    app.setProcessEnvironment(env);
    app.start(appExecutablePath(), {});
    ASSERT_TRUE(app.waitForStarted(10'000));
    QTest::qWait(1500);
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().toStdString();
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(15'000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
    EXPECT_FALSE(errors.contains(QStringLiteral("QThread: Destroyed while thread is still running")));
    EXPECT_FALSE(errors.contains(QStringLiteral("Warning"), Qt::CaseInsensitive)) << errors.toStdString();
}

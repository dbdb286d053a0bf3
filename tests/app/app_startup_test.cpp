#include "support/test_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

// The real program starts, shows its window and quits cleanly when the system asks it to end
// (service stop, Ctrl+C, a closed terminal): exit code 0, no warning printed, no thread left behind.
class AppStartup : public ::testing::TestWithParam<int> {};

TEST_P(AppStartup, StartsAndQuitsCleanly) {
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
    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), GetParam()), 0);
    ASSERT_TRUE(app.waitForFinished(15'000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
    EXPECT_FALSE(errors.contains(QStringLiteral("QThread: Destroyed while thread is still running")));
    EXPECT_FALSE(errors.contains(QStringLiteral("Warning"), Qt::CaseInsensitive)) << errors.toStdString();
}

std::string signalName(const ::testing::TestParamInfo<int>& signal) {
    return signal.param == SIGTERM ? "SIGTERM" : signal.param == SIGINT ? "SIGINT" : "SIGHUP";
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, AppStartup, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         signalName);

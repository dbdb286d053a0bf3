#include "support/test_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#if !defined(Q_OS_WIN)
#include <sys/types.h>
#endif

// The real program starts, shows its window and quits cleanly when the system asks it to end
// (service stop, Ctrl+C, a closed terminal on Linux; closing its window, as log-off and shut-down
// do, on Windows): exit code 0, no warning printed, no thread left behind.
class AppStartup : public ::testing::TestWithParam<int> {};

namespace {
// The one way Windows asks a desktop program to end: WM_CLOSE to its windows.
constexpr int closeWindows = 0;

// Asks the running program to end the given way.
::testing::AssertionResult requestEnd(QProcess& app, int how) {
#if defined(Q_OS_WIN)
    if (how != closeWindows)
        return ::testing::AssertionFailure() << "no such request on Windows";
    app.terminate(); // WM_CLOSE to every top-level window of the process
    return ::testing::AssertionSuccess();
#else
    if (::kill(static_cast<pid_t>(app.processId()), how) != 0)
        return ::testing::AssertionFailure() << "kill failed";
    return ::testing::AssertionSuccess();
#endif
}
} // namespace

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
    QStringList arguments;
#if defined(Q_OS_WIN)
    // Windows keeps the data folder in the user profile, whatever the environment says.
    arguments << QStringLiteral("--data-dir") << home.path() + QStringLiteral("/data");
    // WM_CLOSE reaches real windows only: the offscreen platform makes none. (Under Wine the test
    // command gives Wine an X display of its own for them.)
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("windows"));
    app.setProcessEnvironment(env);
#endif
    app.start(appExecutablePath(), arguments);
    ASSERT_TRUE(app.waitForStarted(10'000));
    QTest::qWait(1500);
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().toStdString();
    ASSERT_TRUE(requestEnd(app, GetParam()));
    ASSERT_TRUE(app.waitForFinished(15'000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
    EXPECT_FALSE(errors.contains(QStringLiteral("QThread: Destroyed while thread is still running")));
    EXPECT_FALSE(errors.contains(QStringLiteral("Warning"), Qt::CaseInsensitive)) << errors.toStdString();
}

std::string requestName(const ::testing::TestParamInfo<int>& request) {
#if defined(Q_OS_WIN)
    return request.param == closeWindows ? "WM_CLOSE" : "unknown";
#else
    return request.param == SIGTERM ? "SIGTERM" : request.param == SIGINT ? "SIGINT" : "SIGHUP";
#endif
}

#if defined(Q_OS_WIN)
INSTANTIATE_TEST_SUITE_P(TerminationRequests, AppStartup, ::testing::Values(closeWindows), requestName);
#else
INSTANTIATE_TEST_SUITE_P(TerminationSignals, AppStartup, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         requestName);
#endif

#include "core/util/platform.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#if defined(Q_OS_WIN)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {
// Runs the event loop until it quits; a loop nobody quits ends after `limitMs` with code 7.
int runLoop(int limitMs = 5'000) {
    QTimer::singleShot(limitMs, qApp, [] { QCoreApplication::exit(7); });
    return QCoreApplication::exec();
}
} // namespace

#if defined(Q_OS_WIN)
// The handler is installed once for the whole process, by the first test that runs.
class PlatformQuit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A console of this process alone: a control event reaches every process attached to the
        // console it is sent on.
        ::FreeConsole();
        consoleReady_ = ::AllocConsole() != 0;
        installed_ = Platform::quitOnTerminationRequest(*qApp);
        secondRefused_ = !Platform::quitOnTerminationRequest(*qApp);
    }

    static void expectQuitOn(DWORD event) {
        ASSERT_TRUE(consoleReady_);
        ASSERT_TRUE(installed_);
        EXPECT_TRUE(secondRefused_) << "a second set-up is refused";
        bool sent = false;
        QTimer::singleShot(50, qApp, [event, &sent] { sent = ::GenerateConsoleCtrlEvent(event, 0) != 0; });
        EXPECT_EQ(runLoop(), 0) << "console event " << event << " quits the loop (not the time limit)";
        EXPECT_TRUE(sent) << "the system sent console event " << event;
        EXPECT_EQ(runLoop(300), 7) << "a loop nobody asks to end runs on";
    }

private:
    static inline bool consoleReady_ = false;
    static inline bool installed_ = false;
    static inline bool secondRefused_ = false;
};

TEST_F(PlatformQuit, ConsoleInterruptQuitsTheEventLoop) {
    expectQuitOn(CTRL_C_EVENT);
}

TEST_F(PlatformQuit, ConsoleBreakQuitsTheEventLoop) {
    expectQuitOn(CTRL_BREAK_EVENT);
}

TEST(PlatformOpenFiles, WindowsHasNoLimitToRaise) {
    EXPECT_FALSE(openFileLimit().has_value());
    EXPECT_FALSE(raiseOpenFileLimit().has_value());
}
#else
// One test, as the handlers stay installed for the rest of the process.
TEST(PlatformQuit, EverySystemTerminationRequestQuitsTheEventLoopOnce) {
    ASSERT_TRUE(Platform::quitOnTerminationRequest(*qApp));
    EXPECT_FALSE(Platform::quitOnTerminationRequest(*qApp)) << "a second set-up is refused";

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QTimer::singleShot(50, qApp, [signal] { std::raise(signal); });
        EXPECT_EQ(runLoop(), 0) << "signal " << signal << " quits the loop (not the time limit)";
    }

    // A burst larger than the socket's buffer: the handler must not block (the main thread that
    // would empty the buffer is the one the handler interrupts), and the whole burst is one quit.
    for (int i = 0; i < 20'000; ++i)
        std::raise(SIGTERM);
    EXPECT_EQ(runLoop(), 0);
    EXPECT_EQ(runLoop(300), 7) << "nothing of the burst is left to quit a later loop";

    QTimer::singleShot(50, qApp, [] { std::raise(SIGINT); });
    EXPECT_EQ(runLoop(), 0) << "requests after the burst still quit";
}

TEST(PlatformOpenFiles, SoftLimitIsRaisedToTheHardLimit) {
    const auto raised = raiseOpenFileLimit();
    ASSERT_TRUE(raised.has_value()) << "Linux has a limit";
    EXPECT_EQ(raised->soft, raised->hard);
    const auto now = openFileLimit();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->soft, raised->soft);
}
#endif

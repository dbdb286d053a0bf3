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
// One test, as the handler stays installed for the rest of the process.
TEST(PlatformQuit, EveryConsoleRequestQuitsTheEventLoop) {
    // A console of this process alone: a control event reaches every process attached to the
    // console it is sent on.
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole());
    ASSERT_TRUE(Platform::quitOnTerminationRequest(*qApp));
    EXPECT_FALSE(Platform::quitOnTerminationRequest(*qApp)) << "a second set-up is refused";

    for (const DWORD event : {DWORD(CTRL_C_EVENT), DWORD(CTRL_BREAK_EVENT)}) {
        QTimer::singleShot(50, qApp, [event] { ::GenerateConsoleCtrlEvent(event, 0); });
        EXPECT_EQ(runLoop(), 0) << "console event " << event << " quits the loop (not the time limit)";
    }
    EXPECT_EQ(runLoop(300), 7) << "a loop nobody asks to end runs on";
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

#include "core/util/platform.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <atomic>

// Only what this file needs from the Win32 headers, and no min/max macros over std::min.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {
// The application to quit; cleared when it goes away, as the console handler runs on a thread of
// its own that the system starts for each event.
std::atomic<QCoreApplication*> quitTarget{nullptr};
// Set once the application object is gone, that is when the services have stopped and the range
// list has been written.
HANDLE applicationGone = nullptr;

// On close, log-off and shut-down the system ends the process as soon as the handler returns (and
// after about five seconds regardless): the handler waits for the quit within that time.
constexpr DWORD quitWaitMs = 4500;

BOOL WINAPI onConsoleControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    QCoreApplication* app = quitTarget.load();
    if (app == nullptr)
        return FALSE; // not set up or already gone: the default handling ends the process
    // Posted to the main thread: quitting is only safe there.
    QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject(applicationGone, quitWaitMs);
    return TRUE;
}

// Lives as long as the application object: its destruction marks the end of the quit.
class QuitWatch : public QObject {
public:
    using QObject::QObject;
    ~QuitWatch() override {
        quitTarget.store(nullptr);
        ::SetEvent(applicationGone);
    }
};
} // namespace

// Windows has no per-process limit on open sockets to raise.
std::optional<OpenFileLimit> openFileLimit() {
    return std::nullopt;
}

std::optional<OpenFileLimit> raiseOpenFileLimit() {
    return std::nullopt;
}

namespace Platform {

bool quitOnTerminationRequest(QCoreApplication& app) {
    if (quitTarget.load() != nullptr)
        return false; // set up already
    if (applicationGone == nullptr)
        applicationGone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (applicationGone == nullptr)
        return false;
    ::ResetEvent(applicationGone);
    new QuitWatch(&app);
    quitTarget.store(&app);
    if (!::SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
        quitTarget.store(nullptr);
        return false;
    }
    // A program without a console (the desktop program) receives log-off and shut-down as window
    // messages instead; Qt's Windows integration turns the end of the session into a quit.
    return true;
}

bool standardErrorIsTerminal() {
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

bool othersMayReadFile(const QString&) {
    return false;
}

} // namespace Platform

#include "core/util/platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(Q_OS_MACOS)
#include <sys/syslimits.h>
#endif

#include <algorithm>

namespace {
// A signal handler may only do async-signal-safe work: it writes one byte into a socket pair whose
// other end the event loop watches, and the quit happens there, on the main thread.
int signalSockets[2] = {-1, -1};

constexpr int terminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onTerminationSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    // Non-blocking: with the buffer full a quit is already on its way, and the byte may be lost.
    [[maybe_unused]] auto written = ::write(signalSockets[1], &byte, 1);
    errno = savedErrno;
}

qint64 limitValue(rlim_t value) {
    return value == RLIM_INFINITY ? qint64(-1) : static_cast<qint64>(value);
}
} // namespace

std::optional<OpenFileLimit> openFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    return OpenFileLimit{limitValue(limit.rlim_cur), limitValue(limit.rlim_max)};
}

std::optional<OpenFileLimit> raiseOpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    if (limit.rlim_cur != limit.rlim_max) {
        struct rlimit wanted = limit;
        wanted.rlim_cur = limit.rlim_max;
#if defined(Q_OS_MACOS)
        // macOS refuses an unlimited soft limit for files.
        wanted.rlim_cur = std::min<rlim_t>(wanted.rlim_cur, OPEN_MAX);
#endif
        ::setrlimit(RLIMIT_NOFILE, &wanted); // on refusal the old limit simply stays
    }
    return openFileLimit();
}

namespace Platform {

bool quitOnTerminationRequest(QCoreApplication& app) {
    if (signalSockets[0] >= 0)
        return false; // set up already
    // Close-on-exec: a process the program starts does not inherit the sockets.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return false;
    ::fcntl(signalSockets[1], F_SETFL, ::fcntl(signalSockets[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(signalSockets[0], F_SETFL, ::fcntl(signalSockets[0], F_GETFL) | O_NONBLOCK);
    auto* notifier = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char bytes[16];
        while (::read(signalSockets[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool installed = true;
    for (const int signal : terminationSignals)
        installed = ::sigaction(signal, &action, nullptr) == 0 && installed;
    return installed;
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool othersMayReadFile(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

} // namespace Platform

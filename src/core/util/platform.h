#pragma once

// What differs between Linux and Windows sits behind this one header: ending the program when the
// system asks, the limit on open files, and the folder of the operator's data. Each system has its
// own implementation file (platform_posix.cpp, platform_windows.cpp), chosen by CMake; no other
// file of the program includes a POSIX or Win32 header.

#include <QString>
#include <QtGlobal>
#include <optional>

class QCoreApplication;

// The process's limit on open files (sockets count). A scan keeps up to a thousand connections
// open, and the usual soft limit of 1,024 is far below what the platform allows.
struct OpenFileLimit {
    qint64 soft;
    qint64 hard; // -1: no hard limit
};

// The current limit; absent where the platform has none (Windows).
std::optional<OpenFileLimit> openFileLimit();

// Raises the soft limit to the hard limit (as far as the platform lets a process go) and returns
// the limit now in force; absent where the platform has none. Called once at start.
std::optional<OpenFileLimit> raiseOpenFileLimit();

namespace Platform {

// When the system asks the program to end (SIGTERM, SIGINT or SIGHUP on Linux; Ctrl+C, Ctrl+Break,
// a closed console, log-off or shut-down on Windows), `app` quits through its event loop, so the
// services stop in order and the range list is written. Call once, from the main thread, after
// the application object exists. False when the hook could not be set up (the program then ends
// the system's default way).
bool quitOnTerminationRequest(QCoreApplication& app);

// The folder of the operator's own data (the range list): Qt's per-user application data folder,
// ~/.local/share/<organisation>/<application> on Linux and the roaming AppData folder on Windows.
// Needs the organisation and application names set first.
QString dataDirectory();

// Whether the standard error stream is a terminal (a person watching), not a file or a pipe.
bool standardErrorIsTerminal();

// Whether users other than the file's owner may read it (its group or others read bit). False
// where the system has no such bits (Windows, whose files in the user's profile only that user
// reads) and when the file cannot be examined.
bool othersMayReadFile(const QString& path);

} // namespace Platform

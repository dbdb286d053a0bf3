#pragma once

#include <QtGlobal>
#include <optional>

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

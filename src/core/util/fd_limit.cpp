/*
 * Reads the process's soft and hard limits on open descriptors and lifts the soft one to the hard
 * one, giving an absent result when the query fails or the system is not Unix.
 */
#include "core/util/fd_limit.h"

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#if defined(Q_OS_MACOS)
#include <sys/syslimits.h>
#endif
#endif

#include <algorithm>

std::optional<OpenFileLimit> openFileLimit() {
#if defined(Q_OS_UNIX)
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    auto toValue = [](rlim_t value) {
        return value == RLIM_INFINITY ? qint64(-1) : static_cast<qint64>(value);
    };
    return OpenFileLimit{toValue(limit.rlim_cur), toValue(limit.rlim_max)};
#else
    return std::nullopt;
#endif
}

std::optional<OpenFileLimit> raiseOpenFileLimit() {
#if defined(Q_OS_UNIX)
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    if (limit.rlim_cur != limit.rlim_max) {
        struct rlimit wanted = limit;
        wanted.rlim_cur = limit.rlim_max;
#if defined(Q_OS_MACOS)
        // macOS refuses an unlimited soft limit for files.
        wanted.rlim_cur = std::min<rlim_t>(wanted.rlim_cur, OPEN_MAX);
#endif
        setrlimit(RLIMIT_NOFILE, &wanted); // on refusal the old limit simply stays
    }
    // Queried afresh rather than taken from `wanted`, so the caller sees the limit in force even
    // after a refusal.
    return openFileLimit();
#else
    return std::nullopt;
#endif
}

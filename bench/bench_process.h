#pragma once
// Readings of this process's own resources that the fleet benchmarks report.

#include <QByteArray>
#include <QFile>
#include <QString>

#if defined(__linux__)
#include <dirent.h>
#endif

// A "<key> <n> kB" line of /proc/self/status (VmRSS:, VmHWM:), in KiB; -1 when unreadable.
inline qint64 statusKb(const QByteArray& key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Open file descriptors of this process; -1 where the platform does not tell.
inline int openDescriptors() {
#if defined(__linux__)
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count - 3; // ".", ".." and the directory itself
#else
    return -1;
#endif
}

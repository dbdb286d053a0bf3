#pragma once
// Readings of this process's own resources that the fleet benchmarks report, and the simulator's
// control interface they read.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTcpSocket>
#include <cstdlib>
#include <ctime>

#if defined(__linux__)
#include <dirent.h>
#endif

// CPU time this process has used so far (all threads, user and system), in milliseconds.
inline double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// CPU time the calling thread has used so far, in milliseconds.
inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The machine's one-minute load average (runnable threads, all processes).
inline double loadAverage() {
    double load[1] = {0.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

// The number after `key` in a /proc status file, a process's or a thread's ("VmRSS:" in KiB,
// "voluntary_ctxt_switches:"); -1 when unreadable or absent.
inline qint64 procStatusNumber(const QString& path, const QByteArray& key) {
    QFile status(path);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A "<key> <n> kB" line of /proc/self/status (VmRSS:, VmHWM:), in KiB; -1 when unreadable.
inline qint64 statusKb(const QByteArray& key) {
    return procStatusNumber(QStringLiteral("/proc/self/status"), key);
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

// GET on the simulator's control interface; the answer's JSON object (empty on failure). The answer
// ends at its Content-Length, or when the simulator closes the connection; at most two minutes.
inline QJsonObject controlGet(quint16 port, const QByteArray& pathAndQuery) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10'000))
        return {};
    socket.write("GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray in;
    QDeadlineTimer deadline(120'000);
    qsizetype expected = -1;
    qsizetype headEnd = -1;
    while (!deadline.hasExpired()) {
        in += socket.readAll();
        if (headEnd < 0 && (headEnd = in.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray head = in.left(headEnd).toLower();
            const qsizetype at = head.indexOf("content-length:");
            if (at >= 0)
                expected =
                    headEnd + 4 + head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        }
        if (expected >= 0 && in.size() >= expected)
            break;
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        socket.waitForReadyRead(1000);
    }
    if (headEnd < 0)
        return {};
    return QJsonDocument::fromJson(in.mid(headEnd + 4)).object();
}

#pragma once
// The simulator's request log as the fleet benchmarks read it (how often each miner was asked), and
// readings of another process from /proc.

#include "bench_process.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <vector>

inline qint64 lastSeq(quint16 port) {
    return controlGet(port, "/log?limit=0").value(QLatin1String("last_seq")).toInteger();
}

// Clock ticks of user and system time in a /proc stat line.
inline qint64 statTicks(const QByteArray& stat) {
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // After the name: state is field 3, utime 14, stime 15 (1-based over the whole line).
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline qint64 rssKb(qint64 pid) {
    return procStatusNumber(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:");
}

struct Miner {
    QString ip;
    bool firmware = false;
};

// How often each miner was asked between two log positions, from the simulator's side.
struct Asked {
    int miners = 0;
    int atMostOnce = 0;
    double medianS = 0, p90S = 0, maxS = 0, meanS = 0;
    double maxGapS = 0; // the longest wait of any miner between two of its refresh requests
    qint64 requests = 0;
    // Every request the simulator logged in the window: the refreshes above, the discoveries'
    // probes and whatever else the program asked.
    qint64 allRequests = 0;
};

inline Asked askedBetween(quint16 port, const QList<Miner>& miners, qint64 fromSeq, qint64 toSeq) {
    QHash<QString, std::vector<qint64>> times;
    auto collect = [&](const QByteArray& filter) {
        qint64 since = fromSeq;
        for (;;) {
            const QJsonObject page =
                controlGet(port, "/log?since=" + QByteArray::number(since) + "&limit=20000&" + filter);
            const QJsonArray entries = page.value(QLatin1String("entries")).toArray();
            if (entries.isEmpty())
                return;
            for (const QJsonValue& value : entries) {
                const QJsonObject entry = value.toObject();
                const qint64 seq = entry.value(QLatin1String("seq")).toInteger();
                since = std::max(since, seq);
                if (seq > toSeq)
                    return;
                times[entry.value(QLatin1String("ip")).toString()].push_back(
                    entry.value(QLatin1String("received_at_ms")).toInteger());
            }
        }
    };
    collect("protocol=http&path=/api/v1/summary");
    collect("protocol=cgminer&method=stats");

    Asked asked;
    asked.allRequests = toSeq - fromSeq;
    std::vector<double> intervals;
    for (const Miner& miner : miners) {
        std::vector<qint64>& at = times[miner.ip];
        asked.requests += qint64(at.size());
        ++asked.miners;
        if (at.size() < 2) {
            ++asked.atMostOnce;
            continue;
        }
        std::sort(at.begin(), at.end());
        for (std::size_t k = 1; k < at.size(); ++k)
            asked.maxGapS = std::max(asked.maxGapS, double(at[k] - at[k - 1]) / 1000.0);
        intervals.push_back(double(at.back() - at.front()) / double(at.size() - 1) / 1000.0);
    }
    if (intervals.empty())
        return asked;
    std::sort(intervals.begin(), intervals.end());
    asked.medianS = intervals[intervals.size() / 2];
    asked.p90S = intervals[intervals.size() * 9 / 10];
    asked.maxS = intervals.back();
    double sum = 0;
    for (double v : intervals)
        sum += v;
    asked.meanS = sum / double(intervals.size());
    return asked;
}

// How many of the miners (of `only`, when given) had a refresh request after log position `fromSeq`.
inline int minersAskedSince(quint16 port, qint64 fromSeq, const QSet<QString>* only = nullptr) {
    QSet<QString> ips;
    auto collect = [&](const QByteArray& filter) {
        qint64 since = fromSeq;
        for (;;) {
            const QJsonArray entries =
                controlGet(port, "/log?since=" + QByteArray::number(since) + "&limit=20000&" + filter)
                    .value(QLatin1String("entries"))
                    .toArray();
            if (entries.isEmpty())
                return;
            for (const QJsonValue& value : entries) {
                const QJsonObject entry = value.toObject();
                since = std::max(since, entry.value(QLatin1String("seq")).toInteger());
                const QString ip = entry.value(QLatin1String("ip")).toString();
                if (!only || only->contains(ip))
                    ips.insert(ip);
            }
        }
    };
    collect("protocol=http&path=/api/v1/summary");
    collect("protocol=cgminer&method=stats");
    return int(ips.size());
}

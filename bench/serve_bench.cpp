// The command-line program's exporter over a large simulated fleet: how fast it answers a scrape
// and what its polling loop costs, measured from outside the `vantorq-cli serve` process.
//
// Starts the fleet simulator with N live miners, starts `vantorq-cli serve` over their range
// (metrics on a free loopback port), waits until it knows every miner, then for C five-second
// cycles scrapes /metrics about once a second (whatever the loop is doing at that moment) and
// samples the serve process every cycle:
//
//   scrape    wall time from connecting to the last byte of the answer, median and worst, and
//             the size of the answer
//   cpu       CPU time of the serve process (main thread, the five workers and the HTTP side)
//             per 5-second cycle, and that as a share of one core
//   rss       resident memory of the serve process at the end and its high-water mark
//   refresh   the refresh and scan durations the exporter itself reports
//
//   build/bench/serve_bench --live 10000
//   build/bench/serve_bench --live 2000 --cycles 5 --mix firmware=60,cgminer=40
//
// The simulator and this process run on the same machine; their CPU is not counted.

#include "bench_process.h"
#include "core/net/miner_ip.h"
#include "core/util/platform.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {
struct Scrape {
    double ms = -1;
    QByteArray body;
};

// One GET /metrics on a fresh connection, read to its end.
Scrape scrape(quint16 port) {
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10'000))
        return {};
    socket.write("GET /metrics HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n");
    // Read to the end of the body its Content-Length announces (the server may keep the
    // connection open).
    QByteArray reply;
    qsizetype bodyStart = -1;
    qint64 length = -1;
    while (length < 0 || reply.size() - bodyStart < length) {
        if (!socket.waitForReadyRead(30'000))
            return {};
        reply += socket.readAll();
        if (bodyStart < 0 && (bodyStart = reply.indexOf("\r\n\r\n")) >= 0) {
            bodyStart += 4;
            static const QRegularExpression contentLength(QStringLiteral("(?i)\r\ncontent-length: *(\\d+)"));
            const auto match = contentLength.match(QString::fromLatin1(reply.left(bodyStart)));
            if (!match.hasMatch())
                return {};
            length = match.captured(1).toLongLong();
        }
    }
    Scrape out;
    out.ms = double(clock.nsecsElapsed()) / 1e6;
    if (!reply.startsWith("HTTP/1.1 200"))
        return {};
    out.body = reply.mid(bodyStart, length);
    return out;
}

std::optional<double> sample(const QByteArray& metrics, const QByteArray& name) {
    for (const QByteArray& line : metrics.split('\n')) {
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1).toDouble();
    }
    return std::nullopt;
}

// CPU time (user and system) of a process, in milliseconds.
double processCpuMsOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name in parentheses; utime and stime are the 14th and 15th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

qint64 statusKbOf(qint64 pid, const QByteArray& key) {
    return procStatusNumber(QStringLiteral("/proc/%1/status").arg(pid), key);
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption liveOption(QStringLiteral("live"), QStringLiteral("live simulated miners"),
                                        QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption mixOption(QStringLiteral("mix"), QStringLiteral("simulator fleet mix"),
                                       QStringLiteral("MIX"), QStringLiteral("firmware=50,cgminer=50"));
    const QCommandLineOption cyclesOption(QStringLiteral("cycles"),
                                          QStringLiteral("5-second cycles to measure"), QStringLiteral("N"),
                                          QStringLiteral("4"));
    parser.addOptions({liveOption, mixOption, cyclesOption});
    parser.process(app);
    const int live = parser.value(liveOption).toInt();
    const int cycles = parser.value(cyclesOption).toInt();
    raiseOpenFileLimit();

#if !defined(VANTORQ_SIMULATOR_PATH) || !defined(VANTORQ_CLI_PATH)
    std::fprintf(stderr, "built without the simulator or the command-line program\n");
    return 1;
#else
    const int octet = 100 + int(QRandomGenerator::global()->bounded(100));
    const quint32 first = (127u << 24) | (quint32(octet) << 16) | 1u;
    const quint32 last = first + quint32(live) - 1;
    const QString rangeText = MinerIp::fromIntCode(first).ip() + u'-' + MinerIp::fromIntCode(last).ip();

    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(QStringLiteral(VANTORQ_SIMULATOR_PATH),
                    {QStringLiteral("--range"), rangeText, QStringLiteral("--mix"), parser.value(mixOption),
                     QStringLiteral("--log-limit"), QStringLiteral("0")});
    QByteArray line;
    while (!line.contains('\n') && simulator.waitForReadyRead(120'000))
        line += simulator.readAllStandardOutput();
    if (!line.startsWith("READY")) {
        std::fprintf(stderr, "simulator did not start: %s\n", line.constData());
        return 1;
    }
    std::printf("simulator: %s", line.constData());

    QProcess serve;
    serve.setReadChannel(QProcess::StandardError);
    serve.start(QStringLiteral(VANTORQ_CLI_PATH),
                {QStringLiteral("serve"), QStringLiteral("--ranges"), rangeText, QStringLiteral("--metrics"),
                 QStringLiteral("127.0.0.1:0")});
    QByteArray errors;
    quint16 port = 0;
    static const QRegularExpression serving(QStringLiteral("127\\.0\\.0\\.1:(\\d+)/metrics"));
    while (port == 0 && serve.waitForReadyRead(30'000)) {
        errors += serve.readAllStandardError();
        const auto match = serving.match(QString::fromUtf8(errors));
        if (match.hasMatch())
            port = quint16(match.captured(1).toUInt());
    }
    if (port == 0) {
        std::fprintf(stderr, "serve did not start: %s\n", errors.constData());
        return 1;
    }
    const qint64 pid = serve.processId();

    QElapsedTimer sinceStart;
    sinceStart.start();
    double lastKnown = -1;
    qint64 lastChangeMs = 0;
    for (;;) {
        const Scrape s = scrape(port);
        const double known = sample(s.body, "vantorq_miners_known").value_or(0);
        if (known != lastKnown) {
            std::printf("  %.1f s: %.0f miners known\n", double(sinceStart.elapsed()) / 1000.0, known);
            std::fflush(stdout);
            lastKnown = known;
            lastChangeMs = sinceStart.elapsed();
        }
        const bool refreshed = sample(s.body, "vantorq_refresh_duration_seconds").has_value();
        // On a loaded machine some probes time out and a discovery misses miners; the loop's later
        // discoveries find them. Measured once every miner is known, or once the count has not
        // moved for two minutes.
        if (refreshed && (known >= live || sinceStart.elapsed() - lastChangeMs > 120'000))
            break;
        if (sinceStart.elapsed() > 1'200'000) {
            std::fprintf(stderr, "serve did not find the fleet within 20 minutes\n");
            return 1;
        }
        QThread::msleep(1000);
    }
    std::printf("serve knows %.0f of %d miners %.1f s after its start\n", lastKnown, live,
                double(sinceStart.elapsed()) / 1000.0);
    std::fflush(stdout);

    std::vector<double> scrapeMs;
    std::vector<double> cycleCpuMs;
    qsizetype bodyBytes = 0;
    Scrape lastScrape;
    for (int c = 0; c < cycles; ++c) {
        const double cpuBefore = processCpuMsOf(pid);
        QElapsedTimer cycle;
        cycle.start();
        while (cycle.elapsed() < 5000) {
            lastScrape = scrape(port);
            if (lastScrape.ms < 0) {
                std::fprintf(stderr, "a scrape failed\n");
                return 1;
            }
            scrapeMs.push_back(lastScrape.ms);
            bodyBytes = lastScrape.body.size();
            const qint64 pause = 1000 - qint64(lastScrape.ms);
            if (pause > 0 && cycle.elapsed() + pause < 5000)
                QThread::msleep(pause);
            else if (pause > 0)
                QThread::msleep(std::max<qint64>(0, 5000 - cycle.elapsed()));
        }
        const double cpu = processCpuMsOf(pid) - cpuBefore;
        cycleCpuMs.push_back(cpu * 5000.0 / double(cycle.elapsed()));
        std::printf(
            "cycle %d: serve CPU %.0f ms per 5 s (%.0f %% of a core), rss %.0f MiB, last scrape %.0f ms\n",
            c + 1, cycleCpuMs.back(), cycleCpuMs.back() / 50.0, double(statusKbOf(pid, "VmRSS:")) / 1024.0,
            lastScrape.ms);
        std::fflush(stdout);
    }
    const double worst = *std::max_element(scrapeMs.begin(), scrapeMs.end());
    std::printf("scrapes: %zu, median %.0f ms, worst %.0f ms (%s 1 s), %.1f MiB each\n", scrapeMs.size(),
                median(scrapeMs), worst, worst < 1000.0 ? "under" : "OVER",
                double(bodyBytes) / (1024.0 * 1024.0));
    std::printf("serve CPU per 5-s cycle: median %.0f ms (%.0f %% of a core)\n", median(cycleCpuMs),
                median(cycleCpuMs) / 50.0);
    std::printf("serve memory: rss %.0f MiB, peak %.0f MiB\n", double(statusKbOf(pid, "VmRSS:")) / 1024.0,
                double(statusKbOf(pid, "VmHWM:")) / 1024.0);
    std::printf("exporter's own figures: refresh %.2f s, scan %.2f s, load average %.1f\n",
                sample(lastScrape.body, "vantorq_refresh_duration_seconds").value_or(-1),
                sample(lastScrape.body, "vantorq_scan_duration_seconds").value_or(-1), loadAverage());

    serve.terminate();
    if (!serve.waitForFinished(30'000) || serve.exitCode() != 0)
        std::fprintf(stderr, "serve did not stop cleanly: %s\n", serve.readAllStandardError().constData());
    simulator.terminate();
    simulator.waitForFinished(30'000);
    return 0;
#endif
}

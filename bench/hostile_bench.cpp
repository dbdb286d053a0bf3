// `vantorq-cli serve` over a healthy simulated fleet, with and without a few dozen hostile devices
// beside it, measured from outside: what one broken or hostile device costs everybody else.
//
// One simulator serves N healthy miners (half firmware, half cgminer-only) in 127.<o>.0.1… and, in
// 127.<o>.200.1…, `--per-kind` devices of every hostile kind below. For each program (`--program`,
// repeatable; the built vantorq-cli by default) two runs follow each other, paired: `serve` over the
// healthy range only, then over the healthy and the hostile ranges; `--rounds` repeats the pairs,
// interleaved. Each run waits for its warm-up (at least `--warmup` seconds, then until 98 % of the
// healthy miners were asked within 10 s, at most `--max-warmup` seconds), then samples the serve
// process once a second for `--seconds`:
//
//   asked      from the simulator's request log, for every healthy miner the mean time between two
//              of its refresh requests (firmware summary, cgminer "stats"): median and maximum over
//              the miners, the longest single wait, the miners asked at most once
//   cpu        CPU time of the serve process over the window, as a share of one core
//   rss        resident memory, mean and peak of the samples
//   fds        open descriptors of the serve process over time: first and last quarter, peak
//   scrapes    16 idle connections to /metrics (`--idle-metrics`) are held open for the whole
//              window, beside a GET /metrics every 5 s (10-s limit); one scrape before the window
//              and one after they closed; how many succeeded, how long they took, and the scan and
//              refresh durations serve reports
//
// and, per hostile kind, how many requests its devices received. The verdicts at the end compare
// each hostile run with its healthy pair: healthy miners still asked every 5 s (median at most
// 5.5 s), CPU within 1.5 times, peak resident memory within +100 MiB, descriptors flat (last
// quarter's median at most 5 above the first quarter's).
//
// The program under test cannot exhaust the machine: past `--rss-limit-mib` resident (sampled four
// times a second) it is killed and the run reported as failed; its address space is also capped
// (RLIMIT_AS, the limit plus 8 GiB) should it grow faster than the samples.
//
//   cmake --build build --target hostile_bench vantorq-cli miner_simulator
//   build/bench/hostile_bench --seconds 120
//   build/bench/hostile_bench --program /tmp/old/vantorq-cli --program build/src/cli/vantorq-cli
//
// The simulator and this process run on the same machine; their CPU is not counted.

#include "bench_process.h"
#include "core/net/miner_ip.h"
#include "core/util/platform.h"
#include "fleet_log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <signal.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct HostileKind {
    const char* label;
    const char* kind; // simulator kind of the device
    QStringList faults;
};

// Every kind of harm the bounds and deadlines are for; `flood` is the chunked stream's size.
std::vector<HostileKind> hostileKinds(int floodMiB) {
    return {
        {"chunked 7fff... /api/v1/info", "firmware", {QStringLiteral("http_chunked_flood=%1").arg(floodMiB)}},
        {"600 MB POST answers", "firmware", {QStringLiteral("http_huge_post=600")}},
        {"plain text, 699,000 keys", "cgminer", {QStringLiteral("plain_flood")}},
        {"HTTP drip, 1 byte / 8 s", "firmware", {QStringLiteral("http_drip=8000")}},
        {"cgminer drip, 1 byte / 3 s", "cgminer", {QStringLiteral("drip=3000")}},
        {"HTTP half reply, hang", "firmware", {QStringLiteral("http_half_hang")}},
        {"cgminer half reply, hang", "cgminer", {QStringLiteral("half_hang")}},
        {"model text with HTML", "firmware", {QStringLiteral("html_model")}},
        {"1 MiB model text", "firmware", {QStringLiteral("huge_model=1024")}},
        {"CR/LF in the unlock token", "firmware", {QStringLiteral("crlf_token")}},
        {"cgminer port never reads", "cgminer", {QStringLiteral("no_read")}},
        {"HTTP port never reads", "firmware", {QStringLiteral("http_no_read")}},
    };
}

double median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::optional<double> metricSample(const QByteArray& metrics, const QByteArray& name) {
    for (const QByteArray& line : metrics.split('\n'))
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1).toDouble();
    return std::nullopt;
}

struct ScrapeResult {
    double atS = 0;    // seconds into the window
    bool idle = false; // made while the idle connections were open
    double ms = -1;    // -1: failed (no complete 200 answer within the limit)
    qint64 bytes = 0;
    std::optional<double> scanS, refreshS;
};

// One GET /metrics on a fresh connection, read to its Content-Length, within `limitMs`.
ScrapeResult scrapeOnce(quint16 port, int limitMs) {
    ScrapeResult out;
    QElapsedTimer clock;
    clock.start();
    QDeadlineTimer deadline(limitMs);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime()))))
        return out;
    socket.write("GET /metrics HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    qsizetype bodyStart = -1;
    qint64 length = -1;
    while (length < 0 || reply.size() - bodyStart < length) {
        if (deadline.hasExpired())
            return out;
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))) &&
            socket.bytesAvailable() == 0 && socket.state() != QAbstractSocket::ConnectedState)
            return out;
        reply += socket.readAll();
        if (bodyStart < 0 && (bodyStart = reply.indexOf("\r\n\r\n")) >= 0) {
            bodyStart += 4;
            static const QRegularExpression contentLength(QStringLiteral("(?i)\r\ncontent-length: *(\\d+)"));
            const auto match = contentLength.match(QString::fromLatin1(reply.left(bodyStart)));
            if (!match.hasMatch())
                return out;
            length = match.captured(1).toLongLong();
        }
    }
    if (!reply.startsWith("HTTP/1.1 200"))
        return out;
    out.ms = double(clock.nsecsElapsed()) / 1e6;
    const QByteArray body = reply.mid(bodyStart, length);
    out.bytes = body.size();
    out.scanS = metricSample(body, "vantorq_scan_duration_seconds");
    out.refreshS = metricSample(body, "vantorq_refresh_duration_seconds");
    return out;
}

int descriptorsOf(qint64 pid) {
    int count = 0;
    if (DIR* dir = opendir(qPrintable(QStringLiteral("/proc/%1/fd").arg(pid)))) {
        while (const dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

struct Run {
    QString program;
    bool hostile = false;
    QString failure; // empty when the run went to its end
    double warmedS = 0;
    double windowS = 0;
    double cpuPercent = 0;
    double meanRssMiB = 0, peakRssMiB = 0; // of the window's samples
    qint64 runPeakRssKb = 0;               // of every check, the warm-up's included
    std::vector<int> fds;                  // one a second
    Asked asked;
    std::vector<ScrapeResult> scrapes;
    struct Requests {
        qint64 all = 0, posts = 0;
    };
    std::map<QString, Requests> requestsPerKind; // hostile label → requests its devices received in the run
    int idleConnections = 0;
    int idleOpened = 0, idleConnected = 0; // of them: connected at the start, still open at the end
    qint64 simulatorRssKb = 0;             // the simulator's resident memory after the run
};

struct Fds {
    double firstQuarter = 0, lastQuarter = 0;
    int peak = 0;
};

Fds fdFigures(const std::vector<int>& fds) {
    Fds out;
    if (fds.empty())
        return out;
    const std::size_t q = std::max<std::size_t>(1, fds.size() / 4);
    out.firstQuarter = median(std::vector<double>(fds.begin(), fds.begin() + std::ptrdiff_t(q)));
    out.lastQuarter = median(std::vector<double>(fds.end() - std::ptrdiff_t(q), fds.end()));
    out.peak = *std::max_element(fds.begin(), fds.end());
    return out;
}

struct Settings {
    QString healthyRange, hostileRange;
    QSet<QString> healthy;
    QList<QPair<QString, QString>> hostileDevices; // ip, kind label
    quint16 controlPort = 0;
    int warmup = 20, maxWarmup = 120, seconds = 120;
    qint64 rssLimitKb = 3 * 1024 * 1024;
    int idleMetrics = 16;
    QStringList serveArguments;
};

// Watches the serve process between samples: kills it past the memory limit or notes its exit.
class Watch {
public:
    // `peakKb` follows the resident memory of every check.
    Watch(QProcess& process, qint64 limitKb, qint64* peakKb)
        : process_(process), limitKb_(limitKb), peakKb_(*peakKb) {
        clock_.start();
    }
    // Sleeps `ms` in quarter seconds; false once the process is gone (the reason in `failure`).
    bool sleep(qint64 ms, QString* failure) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QThread::msleep(quint64(std::min<qint64>(250, std::max<qint64>(1, ms - clock.elapsed()))));
            if (!alive(failure))
                return false;
        }
        return true;
    }
    bool alive(QString* failure) {
        if (process_.state() == QProcess::NotRunning ||
            process_.waitForFinished(0) /* reaps an exit that happened meanwhile */) {
            *failure = QStringLiteral("serve exited %1 s after its start (code %2)")
                           .arg(double(clock_.elapsed()) / 1000.0, 0, 'f', 1)
                           .arg(process_.exitCode());
            return false;
        }
        const qint64 rss = rssKb(process_.processId());
        peakKb_ = std::max(peakKb_, rss);
        if (rss > limitKb_) {
            ::kill(pid_t(process_.processId()), SIGKILL);
            process_.waitForFinished(10'000);
            *failure =
                QStringLiteral("killed %1 s after its start: resident memory %2 MiB passed the %3 MiB limit")
                    .arg(double(clock_.elapsed()) / 1000.0, 0, 'f', 1)
                    .arg(rss / 1024)
                    .arg(limitKb_ / 1024);
            return false;
        }
        return true;
    }

private:
    QProcess& process_;
    qint64 limitKb_;
    qint64& peakKb_;
    QElapsedTimer clock_;
};

Run runServe(const QString& program, bool hostile, const Settings& s) {
    Run run;
    run.program = program;
    run.hostile = hostile;
    run.idleConnections = s.idleMetrics;
    QTemporaryDir home;
    QProcess serve;
    // Its own settings and data: nothing of this machine's user reaches the run.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.insert(QString::fromLatin1(name), home.path());
    serve.setProcessEnvironment(env);
    const QString logPath = home.filePath(QStringLiteral("serve.log"));
    serve.setStandardOutputFile(logPath);
    serve.setStandardErrorFile(logPath, QIODevice::Append);
    const rlim_t addressSpace = rlim_t(s.rssLimitKb) * 1024 + (rlim_t(8) << 30);
    serve.setChildProcessModifier([addressSpace] {
        const rlimit limit{addressSpace, addressSpace};
        setrlimit(RLIMIT_AS, &limit);
    });
    QStringList arguments{QStringLiteral("serve"), QStringLiteral("--ranges"), s.healthyRange};
    if (hostile)
        arguments.append(s.hostileRange);
    arguments << QStringLiteral("--metrics") << QStringLiteral("127.0.0.1:0");
    for (QString a : s.serveArguments)
        arguments.append(a.replace(QLatin1String("{healthy}"), s.healthyRange)
                             .replace(QLatin1String("{hostile}"), s.hostileRange));
    serve.start(program, arguments);
    if (!serve.waitForStarted(30'000)) {
        run.failure = QStringLiteral("did not start");
        return run;
    }
    const qint64 pid = serve.processId();
    const qint64 startSeq = lastSeq(s.controlPort);
    Watch watch(serve, s.rssLimitKb, &run.runPeakRssKb);

    quint16 port = 0;
    static const QRegularExpression serving(QStringLiteral("127\\.0\\.0\\.1:(\\d+)/metrics"));
    for (int i = 0; i < 120 && port == 0; ++i) {
        if (!watch.sleep(250, &run.failure))
            return run;
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly)) {
            const auto match = serving.match(QString::fromUtf8(log.read(64 * 1024)));
            if (match.hasMatch())
                port = quint16(match.captured(1).toUInt());
        }
    }
    if (port == 0) {
        run.failure = QStringLiteral("no metrics address within 30 s");
        serve.kill();
        serve.waitForFinished(10'000);
        return run;
    }

    const auto stop = [&serve] {
        if (serve.state() == QProcess::NotRunning)
            return;
        serve.terminate();
        if (!serve.waitForFinished(30'000)) {
            serve.kill();
            serve.waitForFinished(10'000);
        }
    };

    QElapsedTimer warming;
    warming.start();
    // The first seconds, when the discovery meets every device, are where memory grows fastest.
    while (warming.elapsed() < qint64(s.warmup) * 1000) {
        if (!watch.sleep(std::min<qint64>(5000, qint64(s.warmup) * 1000 - warming.elapsed()), &run.failure)) {
            std::printf("  %s\n", qPrintable(run.failure));
            return run;
        }
        std::printf("  %.0f s: rss %lld MiB, %d descriptors\n", double(warming.elapsed()) / 1000.0,
                    static_cast<long long>(rssKb(pid) / 1024), descriptorsOf(pid));
        std::fflush(stdout);
    }
    for (;;) {
        const qint64 from = lastSeq(s.controlPort);
        if (!watch.sleep(10'000, &run.failure))
            return run;
        const int asked = minersAskedSince(s.controlPort, from, &s.healthy);
        std::printf("  warm-up %.0f s: %d of %lld healthy miners asked in the last 10 s, rss %lld MiB\n",
                    double(warming.elapsed()) / 1000.0, asked, static_cast<long long>(s.healthy.size()),
                    static_cast<long long>(rssKb(pid) / 1024));
        std::fflush(stdout);
        if (asked >= s.healthy.size() * 98 / 100 || warming.elapsed() >= qint64(s.maxWarmup) * 1000)
            break;
    }
    run.warmedS = double(warming.elapsed()) / 1000.0;

    // Scrapes run on their own thread, so a scrape that hangs never stops the samples. One before
    // the window; the idle connections are held for the whole window, beside a scrape every 5 s; one
    // more once they are closed.
    std::mutex scrapesMutex;
    std::atomic<bool> finished{false};
    QElapsedTimer window;
    window.start();
    run.scrapes.push_back(scrapeOnce(port, 10'000));
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < s.idleMetrics; ++i) {
        // Connections that send nothing, as a port scanner or a stuck client leaves them.
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        run.idleOpened += socket->waitForConnected(2000);
        idle.push_back(std::move(socket));
    }
    const qint64 fromSeq = lastSeq(s.controlPort);
    const qint64 ticks0 = statTicks(readFile(QStringLiteral("/proc/%1/stat").arg(pid)));
    window.restart();
    std::thread scraper([&] {
        while (!finished) {
            const double at = double(window.elapsed()) / 1000.0;
            ScrapeResult r = scrapeOnce(port, 10'000);
            r.atS = at;
            r.idle = true;
            {
                std::lock_guard lock(scrapesMutex);
                run.scrapes.push_back(r);
            }
            for (int i = 0; i < 50 && !finished && window.elapsed() < qint64(at * 1000) + 5000; ++i)
                QThread::msleep(100);
        }
    });
    double rssSum = 0;
    int samples = 0;
    qint64 ticks1 = ticks0;
    bool alive = true;
    while (window.elapsed() < qint64(s.seconds) * 1000) {
        if (!(alive = watch.sleep(1000, &run.failure)))
            break;
        ticks1 = statTicks(readFile(QStringLiteral("/proc/%1/stat").arg(pid)));
        const double rss = double(rssKb(pid)) / 1024.0;
        rssSum += rss;
        run.peakRssMiB = std::max(run.peakRssMiB, rss);
        ++samples;
        run.fds.push_back(descriptorsOf(pid));
    }
    run.windowS = double(window.elapsed()) / 1000.0;
    const qint64 toSeq = lastSeq(s.controlPort);
    for (const auto& socket : idle) {
        socket->waitForReadyRead(0); // takes note of a close by serve
        run.idleConnected += socket->state() == QAbstractSocket::ConnectedState;
    }
    finished = true;
    scraper.join();
    idle.clear();
    if (alive) {
        QThread::msleep(500);
        ScrapeResult last = scrapeOnce(port, 10'000);
        last.atS = run.windowS;
        run.scrapes.push_back(last);
    }
    run.cpuPercent = 100.0 * double(ticks1 - ticks0) / double(sysconf(_SC_CLK_TCK)) / run.windowS;
    run.meanRssMiB = samples ? rssSum / samples : 0;
    stop();

    QStringList healthy(s.healthy.begin(), s.healthy.end());
    QList<Miner> miners;
    for (const QString& ip : healthy)
        miners.append({ip, false});
    run.asked = askedBetween(s.controlPort, miners, fromSeq, toSeq);
    if (hostile) {
        for (const auto& [ip, label] : s.hostileDevices) {
            const QJsonArray entries =
                controlGet(s.controlPort,
                           "/log?since=" + QByteArray::number(startSeq) + "&limit=100000&ip=" + ip.toLatin1())
                    .value(QLatin1String("entries"))
                    .toArray();
            for (const QJsonValue& e : entries) {
                const QJsonObject entry = e.toObject();
                if (entry.value(QLatin1String("seq")).toInteger() > toSeq)
                    continue;
                ++run.requestsPerKind[label].all;
                run.requestsPerKind[label].posts +=
                    entry.value(QLatin1String("method")).toString() == u"POST";
            }
        }
    }
    return run;
}

void printRun(const Run& r) {
    std::printf("%s, %s%s\n", qPrintable(r.program), r.hostile ? "healthy + hostile" : "healthy only",
                r.failure.isEmpty() ? "" : qPrintable(QStringLiteral(" — FAILED: ") + r.failure));
    std::printf("  window %.0f s after %.0f s warm-up\n", r.windowS, r.warmedS);
    const Asked& a = r.asked;
    if (a.medianS <= 0)
        std::printf("  healthy miners: none asked twice in the window\n");
    else
        std::printf(
            "  healthy miners asked every %.2f s (median), %.2f s (90th percentile), %.2f s (max of the "
            "miners' means); longest wait %.1f s; %d of %d asked at most once; %lld refresh requests\n",
            a.medianS, a.p90S, a.maxS, a.maxGapS, a.atMostOnce, a.miners, static_cast<long long>(a.requests));
    std::printf(
        "  cpu %.1f %% of one core; rss %.1f MiB mean, %.1f MiB peak in the window, %.1f MiB peak of the "
        "whole run (the simulator: %lld MiB)\n",
        r.cpuPercent, r.meanRssMiB, r.peakRssMiB, double(r.runPeakRssKb) / 1024.0,
        static_cast<long long>(r.simulatorRssKb / 1024));
    const Fds f = fdFigures(r.fds);
    QStringList timeline;
    for (std::size_t i = 0; i < r.fds.size(); i += 10)
        timeline.append(QString::number(r.fds[i]));
    std::printf("  descriptors: %.0f (first quarter, median), %.0f (last quarter), %d peak; every 10 s: %s\n",
                f.firstQuarter, f.lastQuarter, f.peak, qPrintable(timeline.join(u' ')));
    const auto scrapeLine = [](const char* what, const std::vector<ScrapeResult>& scrapes) {
        std::vector<double> ms;
        for (const ScrapeResult& x : scrapes)
            if (x.ms >= 0)
                ms.push_back(x.ms);
        std::printf("  %s: %zu of %zu answered", what, ms.size(), scrapes.size());
        if (!ms.empty())
            std::printf(", median %.0f ms, worst %.0f ms", median(ms),
                        *std::max_element(ms.begin(), ms.end()));
        std::printf("\n");
    };
    std::vector<ScrapeResult> before, beside, after;
    for (std::size_t i = 0; i < r.scrapes.size(); ++i)
        (i == 0 ? before : r.scrapes[i].idle ? beside : after).push_back(r.scrapes[i]);
    scrapeLine("scrape before the window", before);
    scrapeLine(
        qPrintable(QStringLiteral("scrapes every 5 s beside %1 idle connections (%2 connected, %3 still open "
                                  "at the window's end)")
                       .arg(r.idleConnections)
                       .arg(r.idleOpened)
                       .arg(r.idleConnected)),
        beside);
    scrapeLine("scrape after they closed", after);
    double maxScan = -1, maxRefresh = -1;
    const ScrapeResult* lastOk = nullptr;
    for (const ScrapeResult& x : r.scrapes) {
        if (x.ms < 0)
            continue;
        lastOk = &x;
        maxScan = std::max(maxScan, x.scanS.value_or(-1));
        maxRefresh = std::max(maxRefresh, x.refreshS.value_or(-1));
    }
    if (lastOk)
        std::printf(
            "  serve reports: scan %.1f s (the most seen %.1f s), refresh %.2f s (the most seen %.2f s); "
            "%.1f KiB of metrics\n",
            lastOk->scanS.value_or(-1), maxScan, lastOk->refreshS.value_or(-1), maxRefresh,
            double(lastOk->bytes) / 1024.0);
    for (const auto& [label, n] : r.requestsPerKind)
        std::printf("    hostile %-30s %lld requests in the run (warm-up and window), %lld of them POST\n",
                    qPrintable(label), static_cast<long long>(n.all), static_cast<long long>(n.posts));
    std::fflush(stdout);
}

// The criteria for one hostile run against its healthy pair.
void printVerdict(const Run& healthy, const Run& hostile) {
    const auto mark = [](bool ok) { return ok ? "pass" : "FAIL"; };
    const bool ran = hostile.failure.isEmpty() && healthy.failure.isEmpty();
    const bool period = ran && hostile.asked.medianS > 0 && hostile.asked.medianS <= 5.5;
    const double cpuRatio = healthy.cpuPercent > 0 ? hostile.cpuPercent / healthy.cpuPercent : 0;
    const double hostilePeak = double(hostile.runPeakRssKb) / 1024.0;
    const double healthyPeak = double(healthy.runPeakRssKb) / 1024.0;
    const double rssDelta = hostilePeak - healthyPeak;
    const Fds f = fdFigures(hostile.fds);
    const bool flat = ran && f.lastQuarter - f.firstQuarter <= 5;
    std::printf(
        "verdict for %s%s\n", qPrintable(hostile.program),
        ran ? "" : qPrintable(QStringLiteral(" (a run failed: ") + hostile.failure + healthy.failure + u')'));
    std::printf("  healthy miners asked every 5 s (median %.2f s, at most 5.5 s): %s\n",
                hostile.asked.medianS, mark(period));
    std::printf("  CPU within 1.5 x the healthy run (%.1f %% vs %.1f %%: %.2f x): %s\n", hostile.cpuPercent,
                healthy.cpuPercent, cpuRatio, mark(ran && cpuRatio <= 1.5));
    std::printf(
        "  peak resident memory within +100 MiB (%.0f vs %.0f MiB over the whole runs: %+.0f MiB; %.0f vs "
        "%.0f MiB in the windows): %s\n",
        hostilePeak, healthyPeak, rssDelta, hostile.peakRssMiB, healthy.peakRssMiB,
        mark(ran && rssDelta <= 100));
    std::printf("  descriptors flat (%.0f to %.0f, last quarter at most 5 above the first): %s\n",
                f.firstQuarter, f.lastQuarter, mark(flat));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption liveOption(QStringLiteral("live"), QStringLiteral("healthy simulated miners"),
                                        QStringLiteral("N"), QStringLiteral("2000"));
    const QCommandLineOption perKindOption(QStringLiteral("per-kind"),
                                           QStringLiteral("hostile devices of every kind"),
                                           QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption programOption(QStringLiteral("program"),
                                           QStringLiteral("vantorq-cli to measure (repeatable)"),
                                           QStringLiteral("PATH"));
    const QCommandLineOption warmupOption(QStringLiteral("warmup"), QStringLiteral("seconds before sampling"),
                                          QStringLiteral("S"), QStringLiteral("20"));
    const QCommandLineOption maxWarmupOption(QStringLiteral("max-warmup"),
                                             QStringLiteral("longest warm-up, in seconds"),
                                             QStringLiteral("S"), QStringLiteral("120"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("sampled seconds per run"), QStringLiteral("S"),
                                           QStringLiteral("120"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
                                          QStringLiteral("pairs of runs per program, interleaved"),
                                          QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption rssLimitOption(QStringLiteral("rss-limit-mib"),
                                            QStringLiteral("kill serve past this resident memory"),
                                            QStringLiteral("MiB"), QStringLiteral("3072"));
    const QCommandLineOption idleOption(QStringLiteral("idle-metrics"),
                                        QStringLiteral("idle connections to /metrics in the second half"),
                                        QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption floodOption(QStringLiteral("flood-mib"),
                                         QStringLiteral("bytes of each chunked flood before it holds"),
                                         QStringLiteral("MiB"), QStringLiteral("256"));
    const QCommandLineOption kindsOption(
        QStringLiteral("kinds"),
        QStringLiteral("only the hostile kinds with these faults, e.g. http_drip,drip (default: every kind)"),
        QStringLiteral("LIST"));
    const QCommandLineOption serveArgOption(
        QStringLiteral("serve-arg"),
        QStringLiteral("extra argument to serve (repeatable; {healthy} and {hostile} name the ranges)"),
        QStringLiteral("ARG"));
    parser.addOptions({liveOption, perKindOption, programOption, warmupOption, maxWarmupOption, secondsOption,
                       roundsOption, rssLimitOption, idleOption, floodOption, kindsOption, serveArgOption});
    parser.process(app);
    const int live = parser.value(liveOption).toInt();
    const int perKind = std::max(1, parser.value(perKindOption).toInt());
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    QStringList programs = parser.values(programOption);
#ifdef VANTORQ_CLI_PATH
    if (programs.isEmpty())
        programs.append(QStringLiteral(VANTORQ_CLI_PATH));
#endif
    raiseOpenFileLimit();
#ifndef VANTORQ_SIMULATOR_PATH
    std::fprintf(stderr, "built without the simulator\n");
    return 1;
#else
    if (programs.isEmpty() || live < 1 || live > 50'000) {
        std::fprintf(stderr, "nothing to measure (--program PATH, --live 1..50000)\n");
        return 2;
    }
    Settings s;
    s.warmup = parser.value(warmupOption).toInt();
    s.maxWarmup = parser.value(maxWarmupOption).toInt();
    s.seconds = std::max(10, parser.value(secondsOption).toInt());
    s.rssLimitKb = parser.value(rssLimitOption).toLongLong() * 1024;
    s.idleMetrics = parser.value(idleOption).toInt();
    s.serveArguments = parser.values(serveArgOption);

    std::vector<HostileKind> kinds = hostileKinds(parser.value(floodOption).toInt());
    if (parser.isSet(kindsOption)) {
        const QStringList wanted = parser.value(kindsOption).split(u',', Qt::SkipEmptyParts);
        std::erase_if(kinds, [&wanted](const HostileKind& k) {
            return !wanted.contains(k.faults.value(0).section(u'=', 0, 0));
        });
        if (kinds.empty()) {
            std::fprintf(stderr, "--kinds names no hostile kind\n");
            return 2;
        }
    }
    const int hostileCount = int(kinds.size()) * perKind;
    if (hostileCount > 250) {
        std::fprintf(stderr, "at most 250 hostile devices\n");
        return 2;
    }
    const int octet = 100 + int(QRandomGenerator::global()->bounded(100));
    const quint32 first = (127u << 24) | (quint32(octet) << 16) | 1u;
    const quint32 hostileFirst = (127u << 24) | (quint32(octet) << 16) | (200u << 8) | 1u;
    if (first + quint32(live) - 1 >= hostileFirst) {
        std::fprintf(stderr, "at most %u healthy miners\n", hostileFirst - first);
        return 2;
    }
    s.healthyRange =
        MinerIp::fromIntCode(first).ip() + u'-' + MinerIp::fromIntCode(first + quint32(live) - 1).ip();
    s.hostileRange = MinerIp::fromIntCode(hostileFirst).ip() + u'-' +
                     MinerIp::fromIntCode(hostileFirst + quint32(hostileCount) - 1).ip();

    // Healthy miners take the first addresses in order; the hostile ones are placed by address.
    QJsonArray fleet;
    fleet.append(QJsonObject{{"kind", "firmware"}, {"count", live / 2}});
    fleet.append(QJsonObject{{"kind", "cgminer"}, {"count", live - live / 2}});
    for (int i = 0; i < hostileCount; ++i) {
        const HostileKind& k = kinds[std::size_t(i % int(kinds.size()))];
        const QString ip = MinerIp::fromIntCode(hostileFirst + quint32(i)).ip();
        fleet.append(
            QJsonObject{{"ip", ip}, {"kind", k.kind}, {"faults", QJsonArray::fromStringList(k.faults)}});
        s.hostileDevices.append({ip, QString::fromUtf8(k.label)});
    }
    QTemporaryDir dir;
    QFile fleetFile(dir.filePath(QStringLiteral("fleet.json")));
    if (!fleetFile.open(QIODevice::WriteOnly))
        return 1;
    fleetFile.write(
        QJsonDocument(
            QJsonObject{{"range", s.healthyRange + u',' + s.hostileRange}, {"seed", 7}, {"miners", fleet}})
            .toJson());
    fleetFile.close();

    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Hung devices keep their connections for the whole run (ten minutes), as a stuck device would;
    // the log holds several minutes of the fleet's requests.
    simulator.start(QStringLiteral(VANTORQ_SIMULATOR_PATH),
                    {QStringLiteral("--config"), fleetFile.fileName(), QStringLiteral("--log-limit"),
                     QString::number(std::max(200'000, live * 150)), QStringLiteral("--idle-timeout-ms"),
                     QStringLiteral("600000")});
    QByteArray line;
    while (!line.contains('\n') && simulator.waitForReadyRead(120'000))
        line += simulator.readAllStandardOutput();
    if (!line.startsWith("READY")) {
        std::fprintf(stderr, "simulator did not start: %s\n", line.constData());
        return 1;
    }
    s.controlPort = quint16(line.mid(line.indexOf("control=127.0.0.1:") + 18).trimmed().toUInt());
    for (const QJsonValue& value :
         controlGet(s.controlPort, "/miners").value(QLatin1String("miners")).toArray()) {
        const QString ip = value.toObject().value(QLatin1String("ip")).toString();
        if (value.toObject().value(QLatin1String("faults")).toArray().isEmpty())
            s.healthy.insert(ip);
    }
    std::printf("simulator: %s", line.constData());
    std::printf(
        "healthy %s (%lld miners), hostile %s (%d devices: %zu kinds x %d); %d s per run, load average "
        "%.2f\n",
        qPrintable(s.healthyRange), static_cast<long long>(s.healthy.size()), qPrintable(s.hostileRange),
        hostileCount, kinds.size(), perKind, s.seconds, loadAverage());
    for (const HostileKind& k : kinds)
        std::printf("  %-30s %s %s\n", k.label, k.kind, qPrintable(k.faults.join(u',')));
    std::fflush(stdout);

    std::vector<std::pair<Run, Run>> pairs;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& program : programs) {
            Run healthy = runServe(program, false, s);
            healthy.simulatorRssKb = rssKb(simulator.processId());
            printRun(healthy);
            QThread::sleep(3); // let the connections it left settle
            Run hostile = runServe(program, true, s);
            hostile.simulatorRssKb = rssKb(simulator.processId());
            printRun(hostile);
            QThread::sleep(3);
            pairs.emplace_back(std::move(healthy), std::move(hostile));
        }
    }
    for (const auto& [healthy, hostile] : pairs)
        printVerdict(healthy, hostile);

    simulator.terminate();
    simulator.waitForFinished(30'000);
    return 0;
#endif
}

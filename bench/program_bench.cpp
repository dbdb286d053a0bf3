// The whole desktop program against a live simulated fleet, measured from outside.
//
// Starts the fleet simulator with N live miners on loopback addresses (half firmware, half
// cgminer-only by default), then starts the real program with the range on its command line (an
// empty data folder, the accessibility bridge off, the offscreen platform or an Xvfb display) and,
// after a warm-up (at least `--warmup` seconds, then until 98 % of the miners were asked within
// 10 s, at most `--max-warmup` seconds), samples it for a minute:
//
//   cpu        the program's CPU time over the window (all threads, from /proc/<pid>/stat), as a
//              share of one core and per refresh request counted below (which stays comparable when
//              a loaded machine lets the program ask fewer), and per thread name (from
//              /proc/<pid>/task/*/stat), with each thread's wake-ups a second (its voluntary
//              context switches, from /proc/<pid>/task/*/status)
//   rss        resident memory, mean and peak of one sample a second
//   asked      from the simulator's request log: for every miner, the mean time between two of its
//              refresh requests (the firmware summary, the cgminer "stats") within the window;
//              printed as median, 90th percentile and maximum over the miners, with the miners
//              asked at most once, and the requests of every kind in the window
//
// Several `--program` paths are measured one after the other against the same simulator (the
// program before and after a change, side by side on the same machine). Then, unless
// `--no-reference`, a minimal single-thread client in this process (non-blocking sockets, epoll)
// asks every miner the same requests every 5 seconds for the same minute and is measured the same
// way: the floor for this machine and simulator.
//
//   cmake --build build --target program_bench vantorq_toolkit miner_simulator
//   build/bench/program_bench                                   # 10,000 miners, the built program
//   build/bench/program_bench --program /tmp/old/vantorq_toolkit --program build/src/app/vantorq_toolkit
//   build/bench/program_bench --live 2000 --warmup 20 --seconds 30 --xvfb
//
// The simulator runs as a separate process on the same machine and its CPU is not counted.

#include "bench_process.h"
#include "core/net/miner_ip.h"
#include "core/util/fd_limit.h"
#include "fleet_log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct ThreadSample {
    QString name;
    qint64 ticks = 0;
    // Voluntary context switches: how often the thread went to sleep and was woken again.
    qint64 wakeUps = 0;
};

// One sample per thread id.
std::map<QString, ThreadSample> threadSamples(qint64 pid) {
    std::map<QString, ThreadSample> out;
    const QString base = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString dir = base + u'/' + tid;
        out[tid] = {QString::fromUtf8(readFile(dir + QStringLiteral("/comm"))).trimmed(),
                    statTicks(readFile(dir + QStringLiteral("/stat"))),
                    procStatusNumber(dir + QStringLiteral("/status"), "voluntary_ctxt_switches:")};
    }
    return out;
}

void printAsked(const Asked& a) {
    std::printf("  asked: %lld refresh requests (%lld requests of every kind); per miner every %.2f s "
                "(median), %.2f s (90th percentile), %.2f s (max), %.2f s (mean); %d of %d miners asked at "
                "most once\n",
                static_cast<long long>(a.requests), static_cast<long long>(a.allRequests), a.medianS, a.p90S,
                a.maxS, a.meanS, a.atMostOnce, a.miners);
}

// The minimal client: one thread, non-blocking sockets, epoll; every `periodMs` it asks every miner
// once (the firmware summary over HTTP with the connection closed after it, or cgminer "stats")
// and reads each answer to its end, without decoding it.
void referenceClient(const QList<Miner>& miners, int seconds, int periodMs) {
    static const QByteArray cgminerRequest = R"({"command":"stats"})";
    struct Conn {
        int fd = -1;
        bool connected = false;
        bool cgminer = false;
        QByteArray request;
    };
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    std::vector<Conn> conns(std::size_t(miners.size()));
    std::vector<sockaddr_in> addresses(conns.size());
    std::vector<QByteArray> httpRequests(conns.size());
    for (std::size_t i = 0; i < conns.size(); ++i) {
        const Miner& miner = miners[qsizetype(i)];
        sockaddr_in& addr = addresses[i];
        addr.sin_family = AF_INET;
        addr.sin_port = htons(miner.firmware ? 80 : 4028);
        inet_pton(AF_INET, miner.ip.toLatin1().constData(), &addr.sin_addr);
        httpRequests[i] =
            "GET /api/v1/summary HTTP/1.1\r\nHost: " + miner.ip.toLatin1() + "\r\nConnection: close\r\n\r\n";
    }
    auto finish = [&](std::size_t i) {
        Conn& c = conns[i];
        if (c.fd < 0)
            return;
        epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c.fd = -1;
    };
    auto start = [&](std::size_t i) {
        finish(i); // a miner still busy from the last round starts over
        Conn& c = conns[i];
        c.connected = false;
        c.cgminer = !miners[qsizetype(i)].firmware;
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int rc = connect(c.fd, reinterpret_cast<sockaddr*>(&addresses[i]), sizeof(sockaddr_in));
        if (rc != 0 && errno != EINPROGRESS) {
            finish(i);
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLOUT;
        ev.data.u64 = i;
        epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &ev);
    };
    QElapsedTimer wall;
    wall.start();
    qint64 nextRound = 0;
    std::vector<epoll_event> events(512);
    char buffer[65536];
    while (wall.elapsed() < qint64(seconds) * 1000) {
        if (wall.elapsed() >= nextRound) {
            for (std::size_t i = 0; i < conns.size(); ++i)
                start(i);
            // A round that starts late does not make up for the missed ones.
            nextRound = std::max(nextRound + periodMs, wall.elapsed());
        }
        const int n = epoll_wait(epoll, events.data(), int(events.size()),
                                 int(std::max<qint64>(1, nextRound - wall.elapsed())));
        for (int k = 0; k < n; ++k) {
            const std::size_t i = events[std::size_t(k)].data.u64;
            Conn& c = conns[i];
            if (c.fd < 0)
                continue;
            if (!c.connected) {
                int error = 0;
                socklen_t len = sizeof error;
                getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
                const QByteArray& request = c.cgminer ? cgminerRequest : httpRequests[i];
                if (error != 0 ||
                    send(c.fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) < 0) {
                    finish(i);
                    continue;
                }
                c.connected = true;
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLRDHUP;
                ev.data.u64 = i;
                epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &ev);
                continue;
            }
            // Both answers end with the close (the HTTP one is asked to).
            for (;;) {
                const ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
                if (got > 0)
                    continue;
                if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    finish(i);
                break;
            }
        }
    }
    for (std::size_t i = 0; i < conns.size(); ++i)
        finish(i);
    close(epoll);
}

struct Window {
    double cpuPercent = 0;
    double cpuMs = 0;
    double meanRssMiB = 0, peakRssMiB = 0;
    struct Thread {
        QString name;
        double cpuPercent = 0; // share of one core
        double wakeUpsPerS = 0;
    };
    std::vector<Thread> threads;
    Asked asked;
};

void printWindow(const char* what, const Window& w) {
    std::printf("%s\n  cpu: %.1f %% of one core (%.3f ms per refresh request); rss: %.1f MiB mean, %.1f MiB "
                "peak\n",
                what, w.cpuPercent, w.asked.requests > 0 ? w.cpuMs / double(w.asked.requests) : 0.0,
                w.meanRssMiB, w.peakRssMiB);
    for (const Window::Thread& thread : w.threads)
        if (thread.cpuPercent >= 0.05)
            std::printf("    %-22s %6.1f %%  %8.0f wake-ups/s\n", qPrintable(thread.name), thread.cpuPercent,
                        thread.wakeUpsPerS);
    printAsked(w.asked);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption liveOption(QStringLiteral("live"), QStringLiteral("live simulated miners"),
                                        QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption mixOption(QStringLiteral("mix"), QStringLiteral("simulator fleet mix"),
                                       QStringLiteral("SPEC"), QStringLiteral("firmware=50,cgminer=50"));
    const QCommandLineOption programOption(
        QStringLiteral("program"), QStringLiteral("program to measure (repeatable)"), QStringLiteral("PATH"));
    const QCommandLineOption warmupOption(QStringLiteral("warmup"), QStringLiteral("seconds before sampling"),
                                          QStringLiteral("S"), QStringLiteral("30"));
    const QCommandLineOption maxWarmupOption(QStringLiteral("max-warmup"),
                                             QStringLiteral("longest warm-up, in seconds"),
                                             QStringLiteral("S"), QStringLiteral("240"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("sampled seconds"),
                                           QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption xvfbOption(QStringLiteral("xvfb"),
                                        QStringLiteral("run the program on an Xvfb display, not offscreen"));
    const QCommandLineOption noReferenceOption(QStringLiteral("no-reference"),
                                               QStringLiteral("skip the minimal reference client"));
    const QCommandLineOption roundsOption(
        QStringLiteral("rounds"),
        QStringLiteral("measure the programs this many times, interleaved (A B A B ...)"),
        QStringLiteral("N"), QStringLiteral("1"));
    parser.addOptions({liveOption, mixOption, programOption, warmupOption, maxWarmupOption, secondsOption,
                       xvfbOption, noReferenceOption, roundsOption});
    parser.process(app);
    const int live = parser.value(liveOption).toInt();
    const int warmup = parser.value(warmupOption).toInt();
    const int maxWarmup = parser.value(maxWarmupOption).toInt();
    const int seconds = parser.value(secondsOption).toInt();
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    QStringList programs = parser.values(programOption);
#ifdef VANTORQ_PROGRAM_PATH
    if (programs.isEmpty())
        programs.append(QStringLiteral(VANTORQ_PROGRAM_PATH));
#endif

    raiseOpenFileLimit();
#ifndef VANTORQ_SIMULATOR_PATH
    std::fprintf(stderr, "built without the simulator\n");
    return 1;
#else
    const int octet = 100 + int(QRandomGenerator::global()->bounded(100));
    const quint32 first = (127u << 24) | (quint32(octet) << 16) | 1u;
    const quint32 last = first + quint32(live) - 1;
    const QString rangeText = MinerIp::fromIntCode(first).ip() + u'-' + MinerIp::fromIntCode(last).ip();

    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The log holds a minute of refreshes and discoveries of the whole fleet.
    const QString logLimit = QString::number(std::max(100'000, live * 40));
    simulator.start(QStringLiteral(VANTORQ_SIMULATOR_PATH),
                    {QStringLiteral("--range"), rangeText, QStringLiteral("--mix"), parser.value(mixOption),
                     QStringLiteral("--log-limit"), logLimit});
    QByteArray line;
    while (!line.contains('\n') && simulator.waitForReadyRead(120'000))
        line += simulator.readAllStandardOutput();
    if (!line.startsWith("READY")) {
        std::fprintf(stderr, "simulator did not start: %s\n", line.constData());
        return 1;
    }
    std::printf("simulator: %s", line.constData());
    const quint16 controlPort = quint16(line.mid(line.indexOf("control=127.0.0.1:") + 18).trimmed().toUInt());

    QList<Miner> miners;
    for (const QJsonValue& value :
         controlGet(controlPort, "/miners").value(QLatin1String("miners")).toArray()) {
        const QJsonObject m = value.toObject();
        miners.append({m.value(QLatin1String("ip")).toString(),
                       m.value(QLatin1String("kind")).toString() == QLatin1String("firmware")});
    }
    std::printf("fleet: %lld miners, %lld firmware; load average %.2f\n",
                static_cast<long long>(miners.size()),
                static_cast<long long>(
                    std::count_if(miners.begin(), miners.end(), [](const Miner& m) { return m.firmware; })),
                loadAverage());
    std::fflush(stdout);

    QProcess xvfb;
    QString display;
    if (parser.isSet(xvfbOption)) {
        display = QStringLiteral(":%1").arg(90 + QRandomGenerator::global()->bounded(100));
        xvfb.start(QStringLiteral("Xvfb"),
                   {display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!xvfb.waitForStarted(10'000)) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        QThread::msleep(1000);
    }

    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // On a shared or virtual machine the CPU time charged to a process drifts by tens of percent
    // within minutes; interleaved rounds and their median make a comparison of builds fairer.
    std::map<QString, std::vector<std::pair<double, double>>> measured; // program → (CPU %, ms per request)
    QStringList runs;
    for (int round = 0; round < rounds; ++round)
        runs += programs;
    for (const QString& program : runs) {
        QTemporaryDir dataDir;
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("0"));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        if (display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        process.setProcessEnvironment(env);
        process.start(program, {QStringLiteral("--data-dir"), dataDir.path(), QStringLiteral("--add-range"),
                                rangeText});
        if (!process.waitForStarted(30'000)) {
            std::fprintf(stderr, "%s did not start\n", qPrintable(program));
            continue;
        }
        const qint64 pid = process.processId();
        // Warm-up: at least `warmup` seconds, and until a whole period (10 s, two refreshes) has
        // asked nearly every miner, so the window sees the steady state rather than the first
        // discovery; at most `--max-warmup` seconds.
        QElapsedTimer warming;
        warming.start();
        QThread::sleep(warmup);
        for (;;) {
            const qint64 from = lastSeq(controlPort);
            QThread::sleep(10);
            const int asked = minersAskedSince(controlPort, from);
            std::printf("  warm-up %.0f s: %d of %lld miners asked in the last 10 s\n",
                        double(warming.elapsed()) / 1000.0, asked, static_cast<long long>(miners.size()));
            std::fflush(stdout);
            if (asked >= miners.size() * 98 / 100 || warming.elapsed() >= qint64(maxWarmup) * 1000)
                break;
        }
        const double warmedS = double(warming.elapsed()) / 1000.0;

        const qint64 fromSeq = lastSeq(controlPort);
        const qint64 ticks0 = statTicks(readFile(QStringLiteral("/proc/%1/stat").arg(pid)));
        const auto threads0 = threadSamples(pid);
        QElapsedTimer clock;
        clock.start();
        double rssSum = 0, rssPeak = 0;
        int samples = 0;
        while (clock.elapsed() < qint64(seconds) * 1000) {
            QThread::msleep(1000);
            const double rss = double(rssKb(pid)) / 1024.0;
            rssSum += rss;
            rssPeak = std::max(rssPeak, rss);
            ++samples;
        }
        const double elapsedS = double(clock.elapsed()) / 1000.0;
        const qint64 ticks1 = statTicks(readFile(QStringLiteral("/proc/%1/stat").arg(pid)));
        const auto threads1 = threadSamples(pid);
        const qint64 toSeq = lastSeq(controlPort);
        const double load = loadAverage();

        process.terminate();
        if (!process.waitForFinished(30'000)) {
            process.kill();
            process.waitForFinished(10'000);
        }

        Window w;
        w.cpuMs = 1000.0 * double(ticks1 - ticks0) / double(ticksPerSecond);
        w.cpuPercent = w.cpuMs / 10.0 / elapsedS;
        w.meanRssMiB = samples ? rssSum / samples : 0;
        w.peakRssMiB = rssPeak;
        std::map<QString, Window::Thread> byName;
        for (const auto& [tid, after] : threads1) {
            const auto found = threads0.find(tid);
            const ThreadSample before = found == threads0.end() ? ThreadSample{} : found->second;
            Window::Thread& thread = byName[after.name];
            thread.name = after.name;
            thread.cpuPercent +=
                100.0 * double(after.ticks - before.ticks) / double(ticksPerSecond) / elapsedS;
            thread.wakeUpsPerS += double(after.wakeUps - before.wakeUps) / elapsedS;
        }
        for (const auto& entry : byName)
            w.threads.push_back(entry.second);
        std::sort(w.threads.begin(), w.threads.end(),
                  [](const auto& a, const auto& b) { return a.cpuPercent > b.cpuPercent; });
        w.asked = askedBetween(controlPort, miners, fromSeq, toSeq);
        measured[program].emplace_back(w.cpuPercent,
                                       w.asked.requests > 0 ? w.cpuMs / double(w.asked.requests) : 0.0);
        printWindow(qPrintable(QStringLiteral("program %1 (%2 s after %3 s warm-up, load average %4)")
                                   .arg(program)
                                   .arg(elapsedS, 0, 'f', 1)
                                   .arg(warmedS, 0, 'f', 0)
                                   .arg(load, 0, 'f', 2)),
                    w);
    }

    if (rounds > 1) {
        std::printf("summary of %d interleaved rounds (median; each run's CPU in brackets)\n", rounds);
        for (const QString& program : programs) {
            auto values = measured[program];
            if (values.empty())
                continue;
            QStringList each;
            for (const auto& value : values)
                each += QString::number(value.first, 'f', 1);
            auto median = [&values](auto pick) {
                std::vector<double> picked;
                for (const auto& value : values)
                    picked.push_back(pick(value));
                std::sort(picked.begin(), picked.end());
                const std::size_t n = picked.size();
                return n % 2 ? picked[n / 2] : (picked[n / 2 - 1] + picked[n / 2]) / 2;
            };
            std::printf("  %s: %.1f %% of one core, %.3f ms per refresh request [%s]\n", qPrintable(program),
                        median([](const auto& v) { return v.first; }),
                        median([](const auto& v) { return v.second; }),
                        qPrintable(each.join(QStringLiteral(", "))));
        }
        std::fflush(stdout);
    }

    if (!parser.isSet(noReferenceOption)) {
        // Let connections the program left behind settle before the reference starts.
        QThread::sleep(3);
        const qint64 fromSeq = lastSeq(controlPort);
        const double cpu0 = processCpuMs();
        auto wakeUps = [] {
            return procStatusNumber(QStringLiteral("/proc/thread-self/status"), "voluntary_ctxt_switches:");
        };
        const qint64 wakeUps0 = wakeUps();
        QElapsedTimer clock;
        clock.start();
        referenceClient(miners, seconds, 5'000);
        const double elapsedS = double(clock.elapsed()) / 1000.0;
        Window w;
        w.cpuMs = processCpuMs() - cpu0;
        w.cpuPercent = w.cpuMs / 10.0 / elapsedS;
        w.threads.push_back(
            {QStringLiteral("(its one thread)"), w.cpuPercent, double(wakeUps() - wakeUps0) / elapsedS});
        w.meanRssMiB = w.peakRssMiB = double(statusKb("VmRSS:")) / 1024.0;
        w.asked = askedBetween(controlPort, miners, fromSeq, lastSeq(controlPort));
        printWindow(qPrintable(QStringLiteral("reference client (%1 s, load average %2)")
                                   .arg(elapsedS, 0, 'f', 1)
                                   .arg(loadAverage(), 0, 'f', 2)),
                    w);
    }

    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        xvfb.waitForFinished(10'000);
    }
    simulator.terminate();
    simulator.waitForFinished(10'000);
    return 0;
#endif
}

// Throughput of the cgminer "stats" exchange against simulated miners, and what it costs the main
// thread, compared in the same run with a minimal reference client.
//
//   cmake --build build --target cgminer_bench miner_simulator
//   build/bench/cgminer_bench                      # 1,000 miners, 5 rounds
//   build/bench/cgminer_bench --miners 2000 --rounds 10
//
// Starts the fleet simulator with cgminer miners on 127.<octet>.x.y, then per round asks every
// miner once, all requests started together (as a statistics refresh does), in three ways:
//   pool       CgminerApi::stats: each exchange a job in the worker pool (5 workers), results back
//              on the main thread; the program's own path.
//   repository CgminerRepository on the main thread alone (no pool), to show what the pool adds.
//   reference  a plain non-blocking epoll client in one thread: connect, send the request, read
//              until the NUL or the close; no decoding. The floor for this machine and simulator.
// It prints, per way, exchanges per second, main-thread CPU time per exchange and the CPU time of
// the whole client process per exchange, then the ratios of the program to the reference.

#include "bench_process.h"
#include "core/net/worker_pool.h"
#include "core/protocol/cgminer/cgminer_api.h"
#include "core/protocol/cgminer/cgminer_repository.h"
#include "core/util/fd_limit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#ifndef VANTORQ_SIMULATOR_PATH
#define VANTORQ_SIMULATOR_PATH ""
#endif

namespace {

struct Round {
    int ok = 0;
    int failed = 0;
    double wallMs = 0;
    double mainCpuMs = 0;
    double processCpuMs = 0;
};

struct Totals {
    int ok = 0;
    int failed = 0;
    double wallMs = 0;
    double mainCpuMs = 0;
    double processCpuMs = 0;
    void add(const Round& r) {
        ok += r.ok;
        failed += r.failed;
        wallMs += r.wallMs;
        mainCpuMs += r.mainCpuMs;
        processCpuMs += r.processCpuMs;
    }
    int exchanges() const { return ok + failed; }
    double perSecond() const { return wallMs > 0 ? ok * 1000.0 / wallMs : 0; }
    double mainUsPerExchange() const { return exchanges() ? mainCpuMs * 1000.0 / exchanges() : 0; }
    double processUsPerExchange() const { return exchanges() ? processCpuMs * 1000.0 / exchanges() : 0; }
};

template <typename Start> Round measure(int count, Start start) {
    Round round;
    const double cpu0 = threadCpuMs();
    const double proc0 = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    int remaining = count;
    auto done = [&](bool ok) {
        (ok ? round.ok : round.failed)++;
        if (--remaining == 0)
            loop.quit();
    };
    start(done);
    if (remaining > 0)
        loop.exec();
    round.wallMs = double(wall.nsecsElapsed()) / 1e6;
    round.mainCpuMs = threadCpuMs() - cpu0;
    round.processCpuMs = processCpuMs() - proc0;
    return round;
}

Round poolRound(CgminerApi& api, const QStringList& ips) {
    return measure(int(ips.size()), [&](auto& done) {
        for (const QString& ip : ips) {
            api.stats(ip).then(
                [&done](const std::optional<CgminerStatsDto>& stats) { done(stats.has_value()); });
        }
    });
}

Round repositoryRound(const QStringList& ips) {
    CgminerRepository repository;
    return measure(int(ips.size()), [&](auto& done) {
        for (const QString& ip : ips) {
            repository.stats(ip).then([&done] { done(true); },
                                      [&done](const std::exception&) { done(false); });
        }
    });
}

// The minimal client: one thread, non-blocking sockets, epoll.
Round referenceRound(const QStringList& ips, int timeoutMs) {
    Round round;
    const double cpu0 = threadCpuMs();
    const double proc0 = processCpuMs();
    QElapsedTimer wall;
    wall.start();

    static const char request[] = R"({"command":"stats"})";
    struct Conn {
        int fd = -1;
        bool connected = false;
        std::size_t received = 0;
        bool done = false;
    };
    const int epoll = epoll_create1(0);
    std::vector<Conn> conns(std::size_t(ips.size()));
    int remaining = int(ips.size());
    auto finish = [&](std::size_t i, bool ok) {
        Conn& c = conns[i];
        if (c.done)
            return;
        c.done = true;
        (ok ? round.ok : round.failed)++;
        --remaining;
        epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
    };
    for (std::size_t i = 0; i < conns.size(); ++i) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(CgminerRepository::defaultPort);
        inet_pton(AF_INET, ips[qsizetype(i)].toLatin1().constData(), &addr.sin_addr);
        conns[i].fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int rc = connect(conns[i].fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (rc != 0 && errno != EINPROGRESS) {
            finish(i, false);
            continue;
        }
        epoll_event ev{};
        ev.events = EPOLLOUT;
        ev.data.u64 = i;
        epoll_ctl(epoll, EPOLL_CTL_ADD, conns[i].fd, &ev);
    }
    std::vector<epoll_event> events(256);
    char buffer[65536];
    while (remaining > 0 && wall.elapsed() < timeoutMs) {
        const int n = epoll_wait(epoll, events.data(), int(events.size()), 100);
        for (int k = 0; k < n; ++k) {
            const std::size_t i = events[std::size_t(k)].data.u64;
            Conn& c = conns[i];
            if (c.done)
                continue;
            if (!c.connected) {
                int error = 0;
                socklen_t len = sizeof error;
                getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
                if (error != 0 || send(c.fd, request, sizeof request - 1, MSG_NOSIGNAL) < 0) {
                    finish(i, false);
                    continue;
                }
                c.connected = true;
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLRDHUP;
                ev.data.u64 = i;
                epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &ev);
                continue;
            }
            for (;;) {
                const ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    c.received += std::size_t(got);
                    if (memchr(buffer, 0, std::size_t(got))) {
                        finish(i, true);
                        break;
                    }
                    continue;
                }
                if (got == 0)
                    finish(i, c.received > 0);
                else if (errno != EAGAIN && errno != EWOULDBLOCK)
                    finish(i, false);
                break;
            }
        }
    }
    for (std::size_t i = 0; i < conns.size(); ++i)
        finish(i, false);
    close(epoll);

    round.wallMs = double(wall.nsecsElapsed()) / 1e6;
    round.mainCpuMs = threadCpuMs() - cpu0;
    round.processCpuMs = processCpuMs() - proc0;
    return round;
}

// The simulator on a free 127.<octet>.x.y block; empty when it could not start.
QStringList startSimulator(QProcess& process, int miners) {
    const QString program = QStringLiteral(VANTORQ_SIMULATOR_PATH);
    if (program.isEmpty())
        return {};
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int octet = 150 + int(QRandomGenerator::global()->bounded(100));
        const quint32 first = (127u << 24) | (quint32(octet) << 16) | 1u;
        process.start(program,
                      {QStringLiteral("--range"), QStringLiteral("127.%1.0.1-127.%1.255.254").arg(octet),
                       QStringLiteral("--count"), QString::number(miners), QStringLiteral("--mix"),
                       QStringLiteral("cgminer=100"), QStringLiteral("--log-limit"), QStringLiteral("0")});
        if (!process.waitForStarted(10000))
            return {};
        QByteArray line;
        while (!line.contains('\n') && process.waitForReadyRead(60000))
            line += process.readAllStandardOutput();
        if (line.startsWith("READY")) {
            QStringList ips;
            for (int i = 0; i < miners; ++i) {
                const quint32 a = first + quint32(i);
                ips << QStringLiteral("%1.%2.%3.%4")
                           .arg(a >> 24)
                           .arg((a >> 16) & 255)
                           .arg((a >> 8) & 255)
                           .arg(a & 255);
            }
            return ips;
        }
        process.waitForFinished(5000);
        if (process.exitCode() != 3) // 3: addresses in use, try another block
            return {};
    }
    return {};
}

void print(const char* name, const Totals& t) {
    std::printf("%-11s %8d ok %5d failed %10.0f exchanges/s %10.1f us main-thread CPU/exchange %10.1f us "
                "process CPU/exchange\n",
                name, t.ok, t.failed, t.perSecond(), t.mainUsPerExchange(), t.processUsPerExchange());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("miners"), QStringLiteral("simulated miners (default 1000)"),
                      QStringLiteral("n"), QStringLiteral("1000")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("rounds per way (default 5)"),
                      QStringLiteral("n"), QStringLiteral("5")});
    parser.process(app);
    const int miners = parser.value(QStringLiteral("miners")).toInt();
    const int rounds = parser.value(QStringLiteral("rounds")).toInt();

    raiseOpenFileLimit();
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList ips = startSimulator(simulator, miners);
    if (ips.isEmpty()) {
        std::fprintf(stderr, "the simulator did not start (%s)\n", VANTORQ_SIMULATOR_PATH);
        return 1;
    }
    std::printf("%d cgminer miners from %s, %d rounds per way, all requests of a round at once\n", miners,
                qPrintable(ips.first()), rounds);

    WorkerPool pool;
    CgminerApi api(&pool);
    // Warm-up: first connections, thread-local repositories, allocator.
    poolRound(api, ips);
    referenceRound(ips, 10000);

    Totals poolTotals, repositoryTotals, referenceTotals;
    // Interleaved so that drifts of the machine's load touch all three alike.
    for (int r = 0; r < rounds; ++r) {
        poolTotals.add(poolRound(api, ips));
        repositoryTotals.add(repositoryRound(ips));
        referenceTotals.add(referenceRound(ips, 10000));
    }
    print("pool", poolTotals);
    print("repository", repositoryTotals);
    print("reference", referenceTotals);
    std::printf("pool / reference: %.2f x the exchanges per second, %.1f x the main-thread CPU per exchange, "
                "%.1f x the process CPU per exchange\n",
                poolTotals.perSecond() / std::max(1.0, referenceTotals.perSecond()),
                poolTotals.mainUsPerExchange() / std::max(1e-9, referenceTotals.mainUsPerExchange()),
                poolTotals.processUsPerExchange() / std::max(1e-9, referenceTotals.processUsPerExchange()));

    pool.shutdown();
    simulator.terminate();
    simulator.waitForFinished(10000);
    return 0;
}

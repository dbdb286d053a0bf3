// One polling cycle of a live fleet, measured through the polling loop itself.
//
// Starts the fleet simulator with N live miners (firmware and cgminer-only mixed) on loopback
// addresses, lets the loop find them (a range change: discovery with a cleared cache), then runs
// the loop at its own rhythm and measures every refresh cycle:
//
//   wall      from the start of the refresh iteration until the map is handed on (against the
//             5-second period: the next iteration starts 5 s after this one started, or at once)
//   cpu       CPU time of this process (main thread and the five workers) over the whole 5-second
//             cycle, and that as a share of one core
//   main      CPU time of the main thread (the thread that also draws the window) over the cycle
//   rss       peak resident memory sampled during the cycles, and the process's high-water mark
//
//   build/bench/refresh_bench --live 2000
//   build/bench/refresh_bench --live 10000
//   build/bench/refresh_bench --live 10000 --mix firmware=60,cgminer=40 --cycles 5
//   build/bench/refresh_bench --live 2000 --keepalive-ms 200   # miners that drop idle connections
//
// The simulator runs as a separate process on the same machine and its CPU is not counted.

#include "bench_process.h"
#include "core/net/worker_pool.h"
#include "core/storage/ip_range_info.h"
#include "core/util/fd_limit.h"
#include "core/work/fleet.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <thread>

namespace {
// Samples resident memory from its own thread, so sampling costs the main thread nothing.
class RssSampler {
public:
    void start() {
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                peakKb_ = std::max(peakKb_.load(), statusKb("VmRSS:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    qint64 peakKb() const { return peakKb_; }

private:
    std::atomic<bool> running_{false};
    std::atomic<qint64> peakKb_{0};
    std::thread thread_;
};

// Runs the event loop until `done` holds, checking every 20 ms.
void runUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    check.start(20);
    if (!done())
        loop.exec();
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption liveOption(QStringLiteral("live"), QStringLiteral("live simulated miners"),
                                        QStringLiteral("N"), QStringLiteral("2000"));
    const QCommandLineOption mixOption(QStringLiteral("mix"), QStringLiteral("simulator fleet mix"),
                                       QStringLiteral("SPEC"), QStringLiteral("firmware=50,cgminer=50"));
    const QCommandLineOption cyclesOption(QStringLiteral("cycles"),
                                          QStringLiteral("refresh cycles to measure"), QStringLiteral("N"),
                                          QStringLiteral("3"));
    const QCommandLineOption keepAliveOption(
        QStringLiteral("keepalive-ms"),
        QStringLiteral("the simulated miners close idle HTTP connections after MS"), QStringLiteral("MS"),
        QStringLiteral("5000"));
    parser.addOptions({liveOption, mixOption, cyclesOption, keepAliveOption});
    parser.process(app);
    const int live = parser.value(liveOption).toInt();
    const int cycles = parser.value(cyclesOption).toInt();

    raiseOpenFileLimit();
#ifndef VANTORQ_SIMULATOR_PATH
    std::fprintf(stderr, "built without the simulator\n");
    return 1;
#else
    // Miners live in 127.<octet>.0.1 upwards.
    const int octet = 100 + int(QRandomGenerator::global()->bounded(100));
    const quint32 first = (127u << 24) | (quint32(octet) << 16) | 1u;
    const quint32 last = first + quint32(live) - 1;
    const QString rangeText = MinerIp::fromIntCode(first).ip() + u'-' + MinerIp::fromIntCode(last).ip();

    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(QStringLiteral(VANTORQ_SIMULATOR_PATH),
                    {QStringLiteral("--range"), rangeText, QStringLiteral("--mix"), parser.value(mixOption),
                     QStringLiteral("--log-limit"), QStringLiteral("0"), QStringLiteral("--keepalive-ms"),
                     parser.value(keepAliveOption)});
    QByteArray line;
    while (!line.contains('\n') && simulator.waitForReadyRead(120'000))
        line += simulator.readAllStandardOutput();
    if (!line.startsWith("READY")) {
        std::fprintf(stderr, "simulator did not start: %s\n", line.constData());
        return 1;
    }
    std::printf("simulator: %s", line.constData());

    auto pool = std::make_unique<WorkerPool>();
    NotificationService notifications;
    TaskEnvironment env{nullptr, &notifications};
    TaskQueue::Options options;
    options.environment = env;
    options.probes = MinerProbes::over(MinerClients::over(pool.get()));
    TaskQueue queue(options);

    struct Cycle {
        qint64 startMs = 0;
        double cpuStart = 0;
        double mainStart = 0;
        double wallMs = -1;
    };
    QList<Cycle> done;
    std::optional<Cycle> current;
    QElapsedTimer wall;
    wall.start();
    // A refresh iteration ends by handing the map on.
    Fleet service(&queue);
    QObject::connect(&service, &Fleet::minersChanged, [&] {
        if (current && current->wallMs < 0)
            current->wallMs = double(wall.elapsed() - current->startMs);
    });

    // Finding the fleet: a range change starts a discovery with a cleared cache.
    service.setIpRanges(IpRangeMap{{rangeText, IpRangeInfo::create(true, {})}});
    runUntil([&] { return queue.currentTask() == nullptr; });
    std::printf("discovery  addresses=%d found=%lld wall=%lld ms rss=%lld KiB\n", live,
                static_cast<long long>(service.minersByIp().size()), static_cast<long long>(wall.elapsed()),
                static_cast<long long>(statusKb("VmRSS:")));
    std::fflush(stdout);

    RssSampler sampler;
    sampler.start();

    auto closeCycle = [&](qint64 now) {
        if (!current)
            return;
        const double cpu = processCpuMs() - current->cpuStart;
        const double main = threadCpuMs() - current->mainStart;
        const double period = double(now - current->startMs);
        int answering = 0;
        for (const auto& miner : service.minersByIp())
            answering += miner->notRespondingCount() == 0 ? 1 : 0;
        std::printf("refresh #%lld miners=%lld answering=%d  wall=%.0f ms of 5000  cycle=%.0f ms  cpu=%.0f "
                    "ms (%.1f%% of one "
                    "core)  main-thread=%.0f ms  rss-peak=%.1f MiB\n",
                    static_cast<long long>(done.size() + 1),
                    static_cast<long long>(service.minersByIp().size()), answering, current->wallMs, period,
                    cpu, 100.0 * cpu / period, main, double(sampler.peakKb()) / 1024.0);
        std::fflush(stdout);
        done.append(*current);
        current.reset();
    };

    QObject::connect(&service, &Fleet::iterationStarted, [&](bool discovery) {
        const qint64 now = wall.elapsed();
        closeCycle(now);
        if (discovery || done.size() >= cycles)
            return;
        current = Cycle{now, processCpuMs(), threadCpuMs(), -1};
    });

    // Iteration 0 is a discovery (the fleet is known, so it only refreshes what it finds); the
    // refreshes follow every 5 seconds.
    service.startPeriodicalUpdates(1'000'000, Fleet::defaultUpdatePeriodMs);
    runUntil([&] { return done.size() >= cycles; });
    sampler.stop();
    std::printf("process high-water mark: %.1f MiB\n", double(statusKb("VmHWM:")) / 1024.0);

    service.shutdown();
    pool.reset();
    simulator.terminate();
    simulator.waitForFinished(10'000);
    return 0;
#endif
}

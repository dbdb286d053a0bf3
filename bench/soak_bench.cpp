// Fault and load run: the real polling loop over a simulated fleet of which a share is faulty in
// every way the simulator offers, for minutes on end.
//
// Starts the fleet simulator (healthy firmware and cgminer-only miners, plus `--faulty` percent of
// faulty ones spread over every fault kind), then runs what the program runs: the worker pool, the
// task queue and the polling service, which scans the range (discovery) and refreshes the known
// miners every 5 seconds, a discovery every fifth iteration. At the end it reports:
//
//   crashes          the simulator still running and this process reaching its end
//   missed rhythm    iterations that started later than 5 s after the previous one, and why
//   memory           resident memory after the warm-up and at the end (growth must stay under 5 %)
//   descriptors      open descriptors after the warm-up (between two iterations) and after the
//                    loop has stopped (must come back to the start level)
//   healthy miners   every healthy miner known, answering and with newer readings (its uptime grew)
//                    after every iteration past the warm-up
//
//   build/bench/soak_bench --miners 4000 --minutes 60
//   build/bench/soak_bench --miners 500 --minutes 2        # the short run of the test command
//
// Exit code 0 when the functional checks pass (no crash, descriptors back, healthy miners refreshed
// on every iteration); with --strict-memory the memory growth counts too. Missed rhythm is reported,
// never a failure: it depends on the machine's load.

#include "bench_process.h"
#include "core/net/miner_ip.h"
#include "core/net/worker_pool.h"
#include "core/storage/ip_range_info.h"
#include "core/util/fd_limit.h"
#include "core/work/fleet.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

namespace {
// Runs the event loop for `ms`, or until `done` holds when given.
void runFor(qint64 ms, const std::function<bool()>& done = {}) {
    QEventLoop loop;
    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, &loop, &QEventLoop::quit);
    stop.start(int(ms));
    QTimer check;
    if (done) {
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (done())
                loop.quit();
        });
        check.start(20);
        if (done())
            return;
    }
    loop.exec();
}

struct Iteration {
    int number = 0;
    bool discovery = false;
    qint64 startMs = 0;
    qint64 endMs = -1;          // when the map was last handed on
    double cpuStartMs = 0;      // the process's CPU time when it started
    qint64 healthyFreshMs = -1; // from its start until every healthy miner had a newer reading
    int known = 0;
    int answering = 0;
};
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption minersOption(QStringLiteral("miners"), QStringLiteral("simulated addresses"),
                                          QStringLiteral("N"), QStringLiteral("4000"));
    const QCommandLineOption minutesOption(QStringLiteral("minutes"), QStringLiteral("length of the run"),
                                           QStringLiteral("M"), QStringLiteral("60"));
    const QCommandLineOption faultyOption(QStringLiteral("faulty"),
                                          QStringLiteral("percent of faulty miners"), QStringLiteral("P"),
                                          QStringLiteral("10"));
    const QCommandLineOption warmupOption(QStringLiteral("warmup"),
                                          QStringLiteral("iterations before the start readings are taken"),
                                          QStringLiteral("N"), QStringLiteral("6"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("fleet seed"),
                                        QStringLiteral("S"), QStringLiteral("7"));
    const QCommandLineOption strictMemoryOption(QStringLiteral("strict-memory"),
                                                QStringLiteral("memory growth of 5 % or more fails the run"));
    const QCommandLineOption inFlightOption(
        QStringLiteral("in-flight"), QStringLiteral("iterations in flight at once (default: the program's)"),
        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({minersOption, minutesOption, faultyOption, warmupOption, seedOption,
                       strictMemoryOption, inFlightOption});
    parser.process(app);
    const int minersCount = parser.value(minersOption).toInt();
    const double minutes = parser.value(minutesOption).toDouble();
    const int faulty = std::clamp(parser.value(faultyOption).toInt(), 0, 100);
    const int warmup = std::max(2, parser.value(warmupOption).toInt());
    constexpr qint64 periodMs = Fleet::defaultUpdatePeriodMs;
    // An iteration that starts this much later than planned missed the rhythm (timer slack aside).
    constexpr qint64 rhythmSlackMs = 250;

    raiseOpenFileLimit();
#ifndef VANTORQ_SIMULATOR_PATH
    std::fprintf(stderr, "built without the simulator\n");
    return 1;
#else
    const int healthyShare = 100 - faulty;
    const QString mix = QStringLiteral("firmware=%1,cgminer=%2,faulty=%3")
                            .arg(healthyShare - healthyShare / 2)
                            .arg(healthyShare / 2)
                            .arg(faulty);
    // Every fault the simulator spreads, plus requests never answered over HTTP and addresses
    // where nothing listens.
    const QString faultKinds =
        QStringLiteral("silent,close,not_utf8,split,extra_nul,brace_join,plain_text,single_stats,delay,ghs5s_"
                       "number,bmminer_key,"
                       "http_delay,http_500,bad_summary,no_hr_measure,power_usage_only,http_silent,offline");

    QProcess simulator;
    QString rangeText;
    QByteArray ready;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int octet = 20 + int(QRandomGenerator::global()->bounded(230));
        const quint32 first = (127u << 24) | (quint32(octet) << 16) | 1u;
        rangeText = MinerIp::fromIntCode(first).ip() + u'-' +
                    MinerIp::fromIntCode(first + quint32(minersCount) - 1).ip();
        simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        simulator.start(QStringLiteral(VANTORQ_SIMULATOR_PATH),
                        {QStringLiteral("--range"), rangeText, QStringLiteral("--mix"), mix,
                         QStringLiteral("--faulty-kinds"), faultKinds, QStringLiteral("--seed"),
                         parser.value(seedOption), QStringLiteral("--log-limit"), QStringLiteral("0")});
        ready.clear();
        while (!ready.contains('\n') && simulator.waitForReadyRead(120'000))
            ready += simulator.readAllStandardOutput();
        if (ready.startsWith("READY"))
            break;
        simulator.waitForFinished(10'000);
        if (simulator.exitCode() != 3) // 3: the addresses are taken, try others
            break;
    }
    if (!ready.startsWith("READY")) {
        std::fprintf(stderr, "simulator did not start: %s\n", ready.constData());
        return 1;
    }
    const quint16 controlPort =
        quint16(ready.mid(ready.indexOf("control=127.0.0.1:") + 18).trimmed().toUInt());
    std::printf("simulator: %s", ready.constData());

    // The healthy miners, as the simulator made them.
    QSet<QString> healthy;
    QHash<QString, QString> faultOf;
    for (const QJsonValue& value :
         controlGet(controlPort, "/miners").value(QLatin1String("miners")).toArray()) {
        const QJsonObject miner = value.toObject();
        const QString ip = miner.value(QLatin1String("ip")).toString();
        const QString kind = miner.value(QLatin1String("kind")).toString();
        const QJsonArray faults = miner.value(QLatin1String("faults")).toArray();
        if (kind == QLatin1String("none"))
            continue;
        if (faults.isEmpty())
            healthy.insert(ip);
        else
            faultOf.insert(ip, faults.first().toString());
    }
    std::printf("fleet: %d addresses, %lld healthy, %lld faulty (%s)\n", minersCount,
                static_cast<long long>(healthy.size()), static_cast<long long>(faultOf.size()),
                qPrintable(mix));
    if (healthy.isEmpty()) {
        std::fprintf(stderr, "could not read the fleet from the simulator\n");
        return 1;
    }
    std::fflush(stdout);

    // What the program runs (as the application's services set it up).
    auto pool = std::make_unique<WorkerPool>();
    NotificationService notifications;
    TaskEnvironment env{nullptr, &notifications};
    TaskQueue::Options options;
    options.environment = env;
    options.probes = MinerProbes::over(MinerClients::over(pool.get()));
    TaskQueue queue(options);
    if (const int inFlight = parser.value(inFlightOption).toInt(); inFlight > 0)
        queue.setMaxIterationsInFlight(inFlight);

    QElapsedTimer clock;
    clock.start();
    QList<Iteration> iterations;
    Fleet service(&queue);
    QObject::connect(&service, &Fleet::minersChanged, [&] {
        if (!iterations.isEmpty())
            iterations.last().endMs = clock.elapsed();
    });

    // Per healthy miner: its uptime after the previous iteration.
    QHash<QString, std::chrono::microseconds> lastUptime;
    qint64 healthyMisses = 0;
    QHash<QString, int> missesByMiner;
    int missedRhythm = 0;
    int rhythmJudged =
        0; // iterations whose start-to-next-start gap was judged (the loop may run on a little after the end)
    QHash<QString, int> missReasons;
    std::optional<qint64> rssStartKb;
    std::optional<int> fdsStart;
    const qint64 runMs = qint64(minutes * 60'000.0);

    // Judges the iteration that just ended (called when the next one starts, or at the end).
    auto judge = [&](Iteration& it, qint64 nextStartMs) {
        const MinersMap& map = service.minersByIp();
        it.known = int(map.size());
        for (const auto& miner : map)
            it.answering += miner->notRespondingCount() == 0 ? 1 : 0;
        int stale = 0;
        QStringList staleExamples;
        for (const QString& ip : healthy) {
            const auto found = map.find(ip);
            std::optional<std::chrono::microseconds> uptime;
            bool answered = false;
            if (found != map.end()) {
                uptime = found.value()->readings().uptime;
                answered = found.value()->notRespondingCount() == 0;
            }
            const auto previous = lastUptime.find(ip);
            const bool newer = uptime && (previous == lastUptime.end() || *uptime > previous.value());
            if (uptime)
                lastUptime.insert(ip, *uptime);
            if (it.number <= warmup)
                continue; // the warm-up also finds the fleet
            if (!answered || !newer) {
                ++stale;
                ++missesByMiner[ip];
                if (staleExamples.size() < 5)
                    staleExamples.append(ip + (found == map.end() ? QStringLiteral(" (unknown)")
                                               : !answered        ? QStringLiteral(" (not answering)")
                                                                  : QStringLiteral(" (no newer reading)")));
            }
        }
        healthyMisses += stale;
        const qint64 wall = (it.endMs >= 0 ? it.endMs : nextStartMs) - it.startMs;
        const qint64 gap = nextStartMs - it.startMs;
        // From this start to the next (the gap between the two included): this process's share of
        // the machine, and how busy the machine was, tell waiting from lack of CPU.
        const qint64 cpu = qint64(processCpuMs() - it.cpuStartMs);
        const double load = loadAverage();
        QString reason;
        if (it.number > 1)
            ++rhythmJudged;
        if (it.number > 1 && gap > periodMs + rhythmSlackMs) {
            ++missedRhythm;
            const int silent = it.known - it.answering;
            reason = (it.discovery
                          ? QStringLiteral("discovery of %1 addresses took %2 ms").arg(minersCount).arg(wall)
                          : QStringLiteral("refresh of %1 miners took %2 ms (%3 not answering)")
                                .arg(it.known)
                                .arg(wall)
                                .arg(silent)) +
                     QStringLiteral(", every healthy miner refreshed after %1 ms, %2 ms CPU, load %3")
                         .arg(it.healthyFreshMs)
                         .arg(cpu)
                         .arg(load, 0, 'f', 1);
            ++missReasons[it.discovery ? QStringLiteral("discovery longer than the period")
                                       : QStringLiteral("refresh longer than the period")];
        }
        std::printf(
            "#%d %-9s t=%6.1f s  wall=%5lld ms  healthy-fresh=%5lld ms  cpu=%5lld ms  load=%4.1f  known=%d "
            "answering=%d  healthy-stale=%d%s%s%s\n",
            it.number, it.discovery ? "discovery" : "refresh", double(it.startMs) / 1000.0,
            static_cast<long long>(wall), static_cast<long long>(it.healthyFreshMs),
            static_cast<long long>(cpu), load, it.known, it.answering, stale,
            staleExamples.isEmpty() ? "" : " e.g. ", qPrintable(staleExamples.join(QStringLiteral(", "))),
            reason.isEmpty() ? "" : qPrintable(QStringLiteral("  MISSED RHYTHM: ") + reason));
        std::fflush(stdout);
    };

    QObject::connect(&service, &Fleet::iterationStarted, [&](bool discovery) {
        const qint64 now = clock.elapsed();
        if (!iterations.isEmpty())
            judge(iterations.last(), now);
        // Between two iterations nothing is in flight: the start readings are taken here.
        if (iterations.size() == warmup) {
            rssStartKb = statusKb("VmRSS:");
            fdsStart = openDescriptors();
            std::printf("start readings: rss=%.1f MiB descriptors=%d\n", double(*rssStartKb) / 1024.0,
                        *fdsStart);
        }
        iterations.append(Iteration{int(iterations.size()) + 1, discovery, now, -1, processCpuMs()});
    });

    // While an iteration runs: the moment every healthy miner has a newer reading than after the
    // previous iteration. What the iteration then still waits for are the faulty miners.
    QTimer freshness;
    QObject::connect(&freshness, &QTimer::timeout, [&] {
        if (iterations.isEmpty() || iterations.last().healthyFreshMs >= 0 ||
            iterations.last().number <= warmup)
            return;
        const MinersMap& map = service.minersByIp();
        for (const QString& ip : healthy) {
            const auto found = map.find(ip);
            if (found == map.end())
                return;
            const auto uptime = found.value()->readings().uptime;
            const auto previous = lastUptime.find(ip);
            if (!uptime || (previous != lastUptime.end() && *uptime <= previous.value()))
                return;
        }
        iterations.last().healthyFreshMs = clock.elapsed() - iterations.last().startMs;
    });
    freshness.start(100);

    // The range as the operator enters it; the loop's first iteration scans it.
    service.setIpRanges(IpRangeMap{{rangeText, IpRangeInfo::create(true, {})}});
    runFor(600'000, [&] { return queue.currentTask() == nullptr; });
    service.startPeriodicalUpdates(Fleet::defaultReviewRangeEvery, periodMs);

    QElapsedTimer run;
    run.start();
    qint64 nextNote = 60'000;
    runFor(runMs, [&] {
        if (run.elapsed() >= nextNote) {
            nextNote += 60'000;
            std::printf("-- %.0f min: rss=%.1f MiB descriptors=%d iterations=%lld\n",
                        double(run.elapsed()) / 60'000.0, double(statusKb("VmRSS:")) / 1024.0,
                        openDescriptors(), static_cast<long long>(iterations.size()));
            std::fflush(stdout);
        }
        return simulator.state() != QProcess::Running;
    });

    // The end: let the running iteration finish, stop the loop, and let connections wind down.
    const int iterationsBeforeStop = int(iterations.size());
    runFor(120'000, [&] { return iterations.last().endMs >= 0 && queue.currentTask() == nullptr; });
    service.shutdown();
    const qint64 rssEndKb = statusKb("VmRSS:");
    if (iterations.last().endMs >= 0)
        judge(iterations.last(), std::max(clock.elapsed(), iterations.last().startMs + periodMs));
    runFor(120'000, [&] { return queue.currentTask() == nullptr; });
    runFor(3'000);
    const int fdsEnd = openDescriptors();
    const bool simulatorAlive = simulator.state() == QProcess::Running;

    const int judged = std::max(0, iterationsBeforeStop - warmup);
    const bool enoughIterations = judged >= 1;
    const bool descriptorsBack = fdsStart && fdsEnd <= *fdsStart;
    const double growth =
        rssStartKb && *rssStartKb > 0 ? 100.0 * double(rssEndKb - *rssStartKb) / double(*rssStartKb) : 0;
    const bool memoryOk = growth < 5.0;

    std::printf(
        "\n== soak: %d addresses (%lld healthy, %lld faulty) for %.1f min, %d iterations (%d judged after %d "
        "warm-up)\n",
        minersCount, static_cast<long long>(healthy.size()), static_cast<long long>(faultOf.size()), minutes,
        iterationsBeforeStop, judged, warmup);
    std::printf("crashes: %d (simulator %s)\n", simulatorAlive ? 0 : 1, simulatorAlive ? "running" : "GONE");
    std::printf("missed rhythm: %d of %d iterations\n", missedRhythm, rhythmJudged);
    for (auto it = missReasons.begin(); it != missReasons.end(); ++it)
        std::printf("  %d x %s\n", it.value(), qPrintable(it.key()));
    std::printf("rss: start %.1f MiB, end %.1f MiB, growth %+.2f %% %s, high-water %.1f MiB\n",
                double(rssStartKb.value_or(0)) / 1024.0, double(rssEndKb) / 1024.0, growth,
                memoryOk ? "(ok)" : "(OVER 5 %)", double(statusKb("VmHWM:")) / 1024.0);
    std::printf("descriptors: start %d, end %d %s\n", fdsStart.value_or(-1), fdsEnd,
                descriptorsBack ? "(back)" : "(NOT BACK)");
    std::printf("healthy miners stale after an iteration: %lld (of %lld checks)\n",
                static_cast<long long>(healthyMisses), static_cast<long long>(healthy.size()) * judged);
    int shown = 0;
    for (auto it = missesByMiner.begin(); it != missesByMiner.end() && shown < 10; ++it, ++shown)
        std::printf("  %s: %d\n", qPrintable(it.key()), it.value());

    pool.reset();
    simulator.terminate();
    simulator.waitForFinished(10'000);

    bool pass = simulatorAlive && enoughIterations && descriptorsBack && healthyMisses == 0;
    if (parser.isSet(strictMemoryOption))
        pass = pass && memoryOk;
    std::printf("result: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
#endif
}

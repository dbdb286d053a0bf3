// Fleet-scale measurement of discovery and refresh through the task queue.
//
// Starts the fleet simulator on loopback addresses, runs one discovery over the whole address
// block (as the polling loop's first iteration does: nothing known, every found miner unlocked
// in the same task), then one statistics refresh of every miner found, and reports for each:
// wall time, peak open file descriptors, peak resident memory and the CPU time of the main
// thread (the thread that also draws the window).
//
//   build/bench/discovery_bench                        # 4,096 addresses, 2,000 live miners
//   build/bench/discovery_bench --addresses 16384 --live 10000 --in-flight 1024
//   build/bench/discovery_bench --mix firmware=60,cgminer=30,faulty=10 --in-flight 256
//   build/bench/discovery_bench --fake-probes --addresses 65536   # the task machinery alone
//   build/bench/discovery_bench --addresses 1024 --live 441 --silent 583 --reference
//   build/bench/discovery_bench --addresses 65536 --live 2000 --silent 63536 --reference
//
// Addresses past the live miners have no host: on loopback they refuse at once. On a real LAN an
// empty address stays silent instead: nothing answers the connection attempt, and each probe
// holds its socket until its connect time-out. `--silent N` reproduces that for the N addresses
// after the live miners: the benchmark runs itself in a network namespace of its own (`unshare -n`,
// loopback up; needs root) where an nftables rule drops the SYNs sent to them. `--reference` also
// scans the block with a minimal single-thread scanner (bench/reference_scanner.h) at the same
// bound on addresses in flight, in the same namespace, before the program's discovery.
//
// The probe line gives, per probe kind, how long the longest probe of an address without a miner
// took: what a silent address costs each kind.
//
// `--loop` then runs the polling loop itself over the block, as the program does: it starts with
// the miners found known, so its first iteration is a long scan of the block again, and reports,
// from the simulator's request log, the longest gap between two refresh reads (cgminer "stats",
// firmware summary) any live miner saw during that scan and the period after it.
//
//   build/bench/discovery_bench --addresses 1024 --live 441 --silent 583 --loop

#include "bench_process.h"
#include "core/net/worker_pool.h"
#include "core/protocol/firmware/antminer_api.h"
#include "core/util/clock.h"
#include "core/util/fd_limit.h"
#include "core/work/fleet.h"
#include "core/work/iteration_bound.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "reference_scanner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>

#if defined(Q_OS_LINUX)
#include <dirent.h>
#endif
#include <cstdlib>
#include <unistd.h>

namespace {

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// Samples descriptors and resident memory from its own thread, so the measurement costs the
// main thread nothing.
class Sampler {
public:
    void start() {
        peakFds_ = openDescriptors();
        peakRssKb_ = statusKb("VmRSS:");
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                peakFds_ = std::max(peakFds_.load(), openDescriptors());
                peakRssKb_ = std::max(peakRssKb_.load(), statusKb("VmRSS:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    int peakFds() const { return peakFds_; }
    qint64 peakRssKb() const { return peakRssKb_; }

private:
    std::atomic<bool> running_{false};
    std::atomic<int> peakFds_{0};
    std::atomic<qint64> peakRssKb_{0};
    std::thread thread_;
};

struct Measure {
    double wallMs = 0;
    double mainCpuMs = 0;
    double processCpuMs = 0;
    int fdsBefore = 0;
    int peakFds = 0;
    qint64 rssBeforeKb = 0;
    qint64 peakRssKb = 0;
};

// What a measured task ended with.
template <typename T> struct Ended {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    bool hasError() const { return error != nullptr; }
};

template <typename T> QCoro::Task<void> follow(QCoro::Task<T> task, Ended<T>& out, QEventLoop& loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out.value.emplace();
        } else {
            T value = co_await std::move(task);
            out.value.emplace(std::move(value));
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    out.done = true;
    loop.quit();
}

template <typename T> Measure measure(const std::function<QCoro::Task<T>()>& run, Ended<T>* out) {
    Measure m;
    m.fdsBefore = openDescriptors();
    m.rssBeforeKb = statusKb("VmRSS:");
    Sampler sampler;
    sampler.start();
    const double cpu0 = threadCpuMs();
    const double processCpu0 = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop; // blocks in the event dispatcher: the harness itself costs no CPU
    follow<T>(run(), *out, loop);
    if (!out->done)
        loop.exec();
    m.wallMs = double(wall.nsecsElapsed()) / 1e6;
    m.mainCpuMs = threadCpuMs() - cpu0;
    m.processCpuMs = processCpuMs() - processCpu0;
    sampler.stop();
    m.peakFds = sampler.peakFds();
    m.peakRssKb = sampler.peakRssKb();
    return m;
}

void report(const char* what, const Measure& m, qint64 iterations, const QString& outcome) {
    std::printf("%-10s iterations=%-7lld wall=%9.1f ms  main-thread-cpu=%8.1f ms  process-cpu=%8.1f ms  "
                "fds=%d->peak %d  rss=%lld->peak %lld KiB  load %.1f  %s\n",
                what, static_cast<long long>(iterations), m.wallMs, m.mainCpuMs, m.processCpuMs, m.fdsBefore,
                m.peakFds, static_cast<long long>(m.rssBeforeKb), static_cast<long long>(m.peakRssKb),
                loadAverage(), qPrintable(outcome));
    std::fflush(stdout);
}

// A miner that lives in memory and answers at once.
class MemoryMiner : public BaseMiner {
public:
    explicit MemoryMiner(QString ip) : BaseMiner(std::move(ip)) {
        MinerReadings& r = ownReadings();
        r.model = QStringLiteral("Memory");
        r.hashrate = 100.0;
        r.unlocked = true;
        r.kindName = kindName();
    }
    QString kindName() const override { return QStringLiteral("Antminer"); }
    QCoro::Task<void> updateStatisticsInfo(bool) override { co_return; }
    QCoro::Task<void> unlock(std::optional<QString>, std::optional<QString>) override { co_return; }
};

// Probes that answer from memory: the task machinery without sockets. The first `live`
// addresses of the block hold a miner (found by the second probe, as a firmware miner is).
MinerProbes fakeProbes(quint32 first, int live) {
    return MinerProbes::of({
        [](QString, MinerPtr) -> QCoro::Task<MinerPtr> { co_return MinerPtr{}; },
        [first, live](QString ip, MinerPtr existing) -> QCoro::Task<MinerPtr> {
            if (existing)
                co_return existing;
            if (MinerIp(ip).code() - first < quint32(live))
                co_return std::make_shared<MemoryMiner>(ip);
            co_return MinerPtr{};
        },
    });
}

// Longest probe per kind at addresses where it found no miner.
struct ProbeTimes {
    QElapsedTimer clock;
    qint64 longestEmptyMs[2] = {0, 0};
    qint64 longestFoundMs[2] = {0, 0};
    qint64 lastEndMs = 0; // since the discovery started
};

QCoro::Task<MinerPtr> timeProbe(QCoro::Task<MinerPtr> running, std::shared_ptr<ProbeTimes> times, int kind) {
    const qint64 start = times->clock.elapsed();
    MinerPtr miner;
    std::exception_ptr error;
    try {
        miner = co_await std::move(running);
    } catch (...) {
        error = std::current_exception();
    }
    const qint64 end = times->clock.elapsed();
    times->lastEndMs = std::max(times->lastEndMs, end);
    qint64& longest = miner ? times->longestFoundMs[kind] : times->longestEmptyMs[kind];
    longest = std::max(longest, end - start);
    if (error)
        std::rethrow_exception(error);
    co_return miner;
}

Discoverer timed(Discoverer probe, std::shared_ptr<ProbeTimes> times, int kind) {
    if (!probe)
        return probe;
    // Not a coroutine itself: its captures end with the call.
    return [probe, times, kind](QString ip, MinerPtr existing) {
        return timeProbe(probe(std::move(ip), std::move(existing)), times, kind);
    };
}

// The firmware probe reduced to its first request (the info read), as the reference does it.
Discoverer infoOnly(MinerClientsPtr clients) {
    return [clients](QString ip, MinerPtr) -> QCoro::Task<MinerPtr> {
        // A coroutine of its own that owns copies of both: the outer lambda ends before it does.
        return [](MinerClientsPtr owner, QString address) -> QCoro::Task<MinerPtr> {
            auto read = owner->client<AntminerApi>()->getInfo(address);
            const auto info = co_await std::move(read);
            co_return info ? std::make_shared<MemoryMiner>(address) : MinerPtr{};
        }(clients, std::move(ip));
    };
}

// The probes of one address made together, each timed as its kind.
template <typename Probes> void timePerAddress(Probes& probes, std::shared_ptr<ProbeTimes> times) {
    if constexpr (requires { probes.perAddress; }) {
        if (!probes.perAddress)
            return;
        probes.perAddress = [inner = probes.perAddress, times] {
            auto set = inner();
            for (std::size_t kind = 0; kind < set.size() && kind < 2; ++kind)
                set[kind] = timed(set[kind], times, int(kind));
            return set;
        };
    }
}

// Runs the event loop until `done` holds, checking every 50 ms.
void spinUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(50);
    if (!done())
        loop.exec();
}

bool scanQueued(const TaskQueue& queue) {
    for (const auto& entry : queue.taskQueue()) {
        if (isTaskOfType<DiscoverTask>(*entry->task))
            return true;
    }
    return false;
}

// The polling loop over the block with the miners found known: its first iteration scans the
// block again; reports how long the scan took and the longest gap between two refresh reads of a
// live miner, seen by the simulator, from the scan's start until one period after its end.
void runLoop(TaskQueue& queue, quint16 controlPort, const QString& rangeText, int live) {
    Fleet fleet(&queue);
    IpRangeMap ranges;
    ranges.insert(rangeText, IpRangeInfo::create(true, {}));
    fleet.setIpRanges(ranges); // the first scan with a cleared cache, as at the program's start
    spinUntil([&] { return queue.taskQueue().isEmpty(); });
    const qint64 knownAtStart = fleet.minersByIp().size();

    const qint64 since = qint64(controlGet(controlPort, "/log?limit=0").value(u"last_seq").toDouble());
    QElapsedTimer wall;
    wall.start();
    fleet.startPeriodicalUpdates(Fleet::defaultReviewRangeEvery, Fleet::defaultUpdatePeriodMs);
    spinUntil([&] { return wall.elapsed() > 1'000 && !scanQueued(queue); });
    const qint64 scanMs = wall.elapsed();
    const qint64 until = scanMs + Fleet::defaultUpdatePeriodMs + 500;
    spinUntil([&] { return wall.elapsed() >= until; });
    fleet.shutdown();

    // Refresh reads per miner, in the order the simulator received them.
    QHash<QString, QList<qint64>> reads;
    qint64 next = since;
    qint64 firstMs = -1, lastMs = -1;
    for (;;) {
        const QJsonObject page = controlGet(controlPort, "/log?limit=5000&since=" + QByteArray::number(next));
        const QJsonArray entries = page.value(u"entries").toArray();
        if (entries.isEmpty())
            break;
        for (const auto& value : entries) {
            const QJsonObject e = value.toObject();
            next = std::max(next, qint64(e.value(u"seq").toDouble()));
            const qint64 at = qint64(e.value(u"received_at_ms").toDouble());
            firstMs = firstMs < 0 ? at : std::min(firstMs, at);
            lastMs = std::max(lastMs, at);
            const QString protocol = e.value(u"protocol").toString();
            const bool refresh = (protocol == u"cgminer" && e.value(u"method").toString() == u"stats") ||
                                 (protocol == u"http" && e.value(u"path").toString() == u"/api/v1/summary");
            if (refresh)
                reads[e.value(u"ip").toString()].append(at);
        }
    }
    qint64 longest = 0;
    QString longestAt;
    std::vector<qint64> perMiner;
    for (auto it = reads.begin(); it != reads.end(); ++it) {
        QList<qint64> times = it.value();
        std::sort(times.begin(), times.end());
        qint64 gap = times.front() - firstMs; // from the scan's first request on
        for (qsizetype i = 1; i < times.size(); ++i)
            gap = std::max(gap, times[i] - times[i - 1]);
        gap = std::max(gap, lastMs - times.back());
        perMiner.push_back(gap);
        if (gap > longest) {
            longest = gap;
            longestAt = it.key();
        }
    }
    std::sort(perMiner.begin(), perMiner.end());
    if (qEnvironmentVariableIsSet("VANTORQ_BENCH_GAPS")) {
        QList<qint64> times = reads.value(longestAt);
        std::sort(times.begin(), times.end());
        QStringList shown;
        for (qint64 at : times)
            shown.append(QString::number(at - firstMs));
        std::printf("gaps of %s: reads at %s ms; last request at %lld ms\n", qPrintable(longestAt),
                    qPrintable(shown.join(u' ')), static_cast<long long>(lastMs - firstMs));
    }
    std::printf(
        "loop       known=%lld scan=%lld ms  miners read=%lld of %d  longest gap between refresh reads: "
        "%lld ms (%s), median of the miners' longest %lld ms  load %.1f\n",
        static_cast<long long>(knownAtStart), static_cast<long long>(scanMs),
        static_cast<long long>(reads.size()), live, static_cast<long long>(longest), qPrintable(longestAt),
        static_cast<long long>(perMiner.empty() ? 0 : perMiner[perMiner.size() / 2]), loadAverage());
    std::fflush(stdout);
}

constexpr const char* namespaceMark = "VANTORQ_DISCOVERY_BENCH_NETNS";

// Runs this benchmark again, with the same arguments, in a network namespace of its own with
// loopback up. Returns only when that cannot be done.
void reexecInNamespace(char** argv) {
    ::setenv(namespaceMark, "1", 1);
    std::vector<char*> args;
    static char unshare[] = "unshare", net[] = "-n", dashes[] = "--", shell[] = "sh", dashC[] = "-c";
    static char script[] = "ip link set lo up && exec \"$0\" \"$@\"";
    for (char* arg : {unshare, net, dashes, shell, dashC, script})
        args.push_back(arg);
    for (char** arg = argv; *arg; ++arg)
        args.push_back(*arg);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    std::perror("unshare");
}

// Drops every SYN sent to the addresses [from, to] inside this namespace.
bool dropSyns(quint32 from, quint32 to) {
    const QString rule = QStringLiteral("add table inet bench\n"
                                        "add chain inet bench out { type filter hook output priority 0; }\n"
                                        "add rule inet bench out ip daddr %1-%2 tcp flags syn drop\n")
                             .arg(MinerIp::fromIntCode(from).ip(), MinerIp::fromIntCode(to).ip());
    QProcess nft;
    nft.start(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")});
    if (!nft.waitForStarted(10'000))
        return false;
    nft.write(rule.toUtf8());
    nft.closeWriteChannel();
    nft.waitForFinished(10'000);
    if (nft.exitStatus() != QProcess::NormalExit || nft.exitCode() != 0) {
        std::fprintf(stderr, "nft: %s\n", nft.readAllStandardError().constData());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Silent addresses need the benchmark's own network namespace: enter it before anything starts.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--silent", 8) == 0 && !std::getenv(namespaceMark)) {
            reexecInNamespace(argv);
            std::fprintf(stderr, "cannot enter a network namespace of its own (root, unshare and ip "
                                 "needed)\n");
            return 1;
        }
    }
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption addressesOption(QStringLiteral("addresses"),
                                             QStringLiteral("addresses to probe"), QStringLiteral("N"),
                                             QStringLiteral("4096"));
    const QCommandLineOption liveOption(QStringLiteral("live"),
                                        QStringLiteral("simulated miners at the first addresses"),
                                        QStringLiteral("N"), QStringLiteral("2000"));
    const QCommandLineOption inFlightOption(QStringLiteral("in-flight"),
                                            QStringLiteral("bound on iterations in flight (default: the "
                                                           "program's, from the open-file limit)"),
                                            QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption mixOption(QStringLiteral("mix"), QStringLiteral("simulator fleet mix"),
                                       QStringLiteral("SPEC"), QStringLiteral("firmware=60,cgminer=40"));
    const QCommandLineOption fakeOption(QStringLiteral("fake-probes"),
                                        QStringLiteral("probe from memory, no simulator"));
    const QCommandLineOption silentOption(
        QStringLiteral("silent"), QStringLiteral("silent addresses after the live miners (SYNs dropped)"),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption referenceOption(QStringLiteral("reference"),
                                             QStringLiteral("also scan with the minimal reference scanner"));
    const QCommandLineOption infoOnlyOption(
        QStringLiteral("info-only"), QStringLiteral("firmware probe reads the info only (no cgminer probe)"));
    const QCommandLineOption loopOption(
        QStringLiteral("loop"), QStringLiteral("then run the polling loop over the block and report the "
                                               "longest gap between refresh reads during its scan"));
    parser.addOptions({addressesOption, liveOption, inFlightOption, mixOption, fakeOption, silentOption,
                       referenceOption, infoOnlyOption, loopOption});
    parser.process(app);

    const qint64 addressCount = parser.value(addressesOption).toLongLong();
    const int live = parser.value(liveOption).toInt();
    int inFlight = parser.value(inFlightOption).toInt();
    const bool fake = parser.isSet(fakeOption);
    const qint64 silent = parser.value(silentOption).toLongLong();

    const auto limit = raiseOpenFileLimit();
    if (limit)
        std::printf("open-file limit: soft %lld, hard %lld\n", static_cast<long long>(limit->soft),
                    static_cast<long long>(limit->hard));
    if (inFlight <= 0)
        inFlight = IterationBound::forProgram(limit, std::nullopt);

    // Miners live in 127.<octet>.0.0 upwards.
    const int octet = 100 + int(QRandomGenerator::global()->bounded(100));
    const quint32 first = (127u << 24) | (quint32(octet) << 16);
    const quint32 last = first + quint32(addressCount) - 1;
    const QString rangeText = MinerIp::fromIntCode(first).ip() + u'-' + MinerIp::fromIntCode(last).ip();

    if (silent > 0) {
        const quint32 from = first + quint32(live);
        const quint32 to = std::min<quint32>(last, from + quint32(silent) - 1);
        if (!dropSyns(from, to))
            return 1;
        std::printf("silent: %s-%s (SYNs dropped in the benchmark's network namespace)\n",
                    qPrintable(MinerIp::fromIntCode(from).ip()), qPrintable(MinerIp::fromIntCode(to).ip()));
    }

    QProcess simulator;
    quint16 controlPort = 0;
    if (!fake) {
#ifdef VANTORQ_SIMULATOR_PATH
        simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        simulator.start(QStringLiteral(VANTORQ_SIMULATOR_PATH),
                        {QStringLiteral("--range"), rangeText, QStringLiteral("--count"),
                         QString::number(live), QStringLiteral("--mix"), parser.value(mixOption),
                         QStringLiteral("--log-limit"),
                         parser.isSet(loopOption) ? QStringLiteral("1000000") : QStringLiteral("0")});
        QByteArray line;
        while (!line.contains('\n') && simulator.waitForReadyRead(120'000))
            line += simulator.readAllStandardOutput();
        if (!line.startsWith("READY")) {
            std::fprintf(stderr, "simulator did not start: %s\n", line.constData());
            return 1;
        }
        std::printf("simulator: %s", line.constData());
        controlPort = quint16(line.mid(line.indexOf("control=127.0.0.1:") + 18).trimmed().toUInt());
#else
        std::fprintf(stderr, "built without the simulator; use --fake-probes\n");
        return 1;
#endif
    }

    // The miner kinds send their exchanges to the program's pool.
    WorkerPool pool;
    NotificationService notifications;
    TaskEnvironment env{nullptr, &notifications};
    TaskQueue::Options options;
    options.environment = env;
    options.probes = fake ? fakeProbes(first, live) : MinerProbes::over(MinerClients::over(&pool));
    if (parser.isSet(infoOnlyOption) && !fake)
        options.probes = MinerProbes::of({nullptr, infoOnly(MinerClients::over(&pool))});
    auto probeTimes = std::make_shared<ProbeTimes>();
    for (std::size_t kind = 0; kind < options.probes.probes.size() && kind < 2; ++kind)
        options.probes.probes[kind].probe = timed(options.probes.probes[kind].probe, probeTimes, int(kind));
    timePerAddress(options.probes, probeTimes);
    options.maxIterationsInFlight = inFlight;
    if (options.probes.list().empty()) {
        std::fprintf(stderr, "no miner probes in this build\n");
        return 1;
    }
    TaskQueue queue(options);
    // Every found miner is unlocked, as where the operator unlocked for the whole block.
    UnlockGrant grant = queue.rememberedGrant();
    grant.ranges = AddressSequence({IpSequence(first, last)});
    queue.setRememberedGrant(grant);
    std::printf("addresses=%lld live=%d in-flight bound=%d workers=%d probes=%s\n",
                static_cast<long long>(addressCount), live, inFlight, pool.workerCount(),
                fake ? "memory" : "network");

    if (parser.isSet(referenceOption)) {
        const ReferenceScan reference = ReferenceScanner::scan(first, addressCount, inFlight);
        std::printf("reference  iterations=%-7lld wall=%9.1f ms  first answer at %.1f ms  sockets peak %d  "
                    "answered=%d\n",
                    static_cast<long long>(addressCount), reference.wallMs, reference.firstAnswerMs,
                    reference.peakSockets, reference.answered);
        std::fflush(stdout);
    }

    // The pool's workers exist now; what follows is the work itself.
    probeTimes->clock.start();
    Ended<MinersMap> discovered;
    const Measure discovery = measure<MinersMap>(
        [&] { return queue.discoverMiners(AddressSequence({IpSequence(first, last)}), MinersMap{}, 0); },
        &discovered);
    const MinersMap found = discovered.hasError() ? MinersMap{} : *discovered.value;
    report("discovery", discovery, addressCount,
           discovered.hasError()
               ? QStringLiteral("failed: ") + errorText(discovered.error)
               : QStringLiteral("found=%1 without readings=%2")
                     .arg(found.size())
                     .arg(std::count_if(found.cbegin(), found.cend(),
                                        [](const MinerPtr& m) { return !m->readings().hashrate; })));
    std::printf("probes     longest without a miner: cgminer %lld ms, firmware %lld ms; with one: cgminer "
                "%lld ms, firmware %lld ms; last probe ended at %lld ms\n",
                static_cast<long long>(probeTimes->longestEmptyMs[0]),
                static_cast<long long>(probeTimes->longestEmptyMs[1]),
                static_cast<long long>(probeTimes->longestFoundMs[0]),
                static_cast<long long>(probeTimes->longestFoundMs[1]),
                static_cast<long long>(probeTimes->lastEndMs));

    Ended<void> refreshed;
    const Measure refresh = measure<void>([&] { return queue.updateSummary(found); }, &refreshed);
    int answering = 0;
    for (const auto& miner : found)
        answering += miner->notRespondingCount() == 0 ? 1 : 0;
    report("refresh", refresh, found.size(), QStringLiteral("answering=%1").arg(answering));

    if (parser.isSet(loopOption) && !fake)
        runLoop(queue, controlPort, rangeText, live);

    pool.shutdown();
    if (simulator.state() != QProcess::NotRunning) {
        simulator.terminate();
        simulator.waitForFinished(10'000);
    }
    return 0;
}

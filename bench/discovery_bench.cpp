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
//
// Addresses past the live miners have no host: on loopback they refuse at once. Faulty miners
// of the "silent" kinds accept and never answer, which is what an empty address on a real LAN
// costs (a socket held until the time-out).

#include "bench_process.h"
#include "core/net/worker_pool.h"
#include "core/util/clock.h"
#include "core/util/fd_limit.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"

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
#include <ctime>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>

#if defined(Q_OS_LINUX)
#include <dirent.h>
#endif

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
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop; // blocks in the event dispatcher: the harness itself costs no CPU
    follow<T>(run(), *out, loop);
    if (!out->done)
        loop.exec();
    m.wallMs = double(wall.nsecsElapsed()) / 1e6;
    m.mainCpuMs = threadCpuMs() - cpu0;
    sampler.stop();
    m.peakFds = sampler.peakFds();
    m.peakRssKb = sampler.peakRssKb();
    return m;
}

void report(const char* what, const Measure& m, qint64 iterations, const QString& outcome) {
    std::printf("%-10s iterations=%-7lld wall=%9.1f ms  main-thread-cpu=%8.1f ms  fds=%d->peak %d  "
                "rss=%lld->peak %lld KiB  %s\n",
                what, static_cast<long long>(iterations), m.wallMs, m.mainCpuMs, m.fdsBefore, m.peakFds,
                static_cast<long long>(m.rssBeforeKb), static_cast<long long>(m.peakRssKb),
                qPrintable(outcome));
    std::fflush(stdout);
}

// A miner that lives in memory and answers at once.
class MemoryMiner : public BaseMiner {
public:
    explicit MemoryMiner(QString ip) : BaseMiner(std::move(ip)) {}
    std::optional<QString> model() const override { return QStringLiteral("Memory"); }
    std::optional<std::chrono::microseconds> uptime() const override { return std::nullopt; }
    std::optional<double> hashrate() const override { return 100.0; }
    std::optional<HrMeasureEnum> hashrateMeasure() const override { return std::nullopt; }
    std::optional<QString> platform() const override { return std::nullopt; }
    std::optional<QString> installType() const override { return std::nullopt; }
    std::optional<QString> firmware() const override { return std::nullopt; }
    std::optional<int> power() const override { return std::nullopt; }
    std::optional<TempRange> chipTemp() const override { return std::nullopt; }
    std::optional<TempRange> boardTemp() const override { return std::nullopt; }
    std::optional<QList<Fan>> fanSpeed() const override { return std::nullopt; }
    bool unlocked() const override { return true; }
    QString kindName() const override { return QStringLiteral("Antminer"); }
    QCoro::Task<void> updateStatisticsInfo(bool) override { co_return; }
    QCoro::Task<void> unlock(std::optional<QString>, std::optional<QString>) override { co_return; }
    QCoro::Task<void> reboot() override { co_return; }
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> restart() override { co_return; }
    QCoro::Task<void> removeFirmware() override { co_return; }
    QCoro::Task<void> changePools(QList<std::optional<BaseMinerPool>>) override { co_return; }
    QCoro::Task<void> changePassword(QString, QString) override { co_return; }
    QCoro::Task<void> addApiKey(QString, QString) override { co_return; }
    QCoro::Task<void> deleteApiKey(QString) override { co_return; }
    QCoro::Task<void> updateFirmware(QString, ProgressFunction) override { co_return; }
};

// Probes that answer from memory: the task machinery without sockets. The first `live`
// addresses of the block hold a miner (found by the second probe, as a firmware miner is).
MinerProbes fakeProbes(quint32 first, int live) {
    MinerProbes probes;
    probes.cgminer = [](QString, MinerPtr) -> QCoro::Task<MinerPtr> { co_return MinerPtr{}; };
    probes.firmware = [first, live](QString ip, MinerPtr existing) -> QCoro::Task<MinerPtr> {
        if (existing)
            co_return existing;
        if (MinerIp(ip).code() - first < quint32(live))
            co_return std::make_shared<MemoryMiner>(ip);
        co_return MinerPtr{};
    };
    return probes;
}

} // namespace

int main(int argc, char** argv) {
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
                                            QStringLiteral("bound on iterations in flight"),
                                            QStringLiteral("N"), QStringLiteral("1024"));
    const QCommandLineOption mixOption(QStringLiteral("mix"), QStringLiteral("simulator fleet mix"),
                                       QStringLiteral("SPEC"), QStringLiteral("firmware=60,cgminer=40"));
    const QCommandLineOption fakeOption(QStringLiteral("fake-probes"),
                                        QStringLiteral("probe from memory, no simulator"));
    parser.addOptions({addressesOption, liveOption, inFlightOption, mixOption, fakeOption});
    parser.process(app);

    const qint64 addressCount = parser.value(addressesOption).toLongLong();
    const int live = parser.value(liveOption).toInt();
    const int inFlight = parser.value(inFlightOption).toInt();
    const bool fake = parser.isSet(fakeOption);

    const auto limit = raiseOpenFileLimit();
    if (limit)
        std::printf("open-file limit: soft %lld, hard %lld\n", static_cast<long long>(limit->soft),
                    static_cast<long long>(limit->hard));

    // Miners live in 127.<octet>.0.0 upwards.
    const int octet = 100 + int(QRandomGenerator::global()->bounded(100));
    const quint32 first = (127u << 24) | (quint32(octet) << 16);
    const quint32 last = first + quint32(addressCount) - 1;
    const QString rangeText = MinerIp::fromIntCode(first).ip() + u'-' + MinerIp::fromIntCode(last).ip();

    QProcess simulator;
    if (!fake) {
#ifdef VANTORQ_SIMULATOR_PATH
        simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        simulator.start(QStringLiteral(VANTORQ_SIMULATOR_PATH),
                        {QStringLiteral("--range"), rangeText, QStringLiteral("--count"),
                         QString::number(live), QStringLiteral("--mix"), parser.value(mixOption),
                         QStringLiteral("--log-limit"), QStringLiteral("0")});
        QByteArray line;
        while (!line.contains('\n') && simulator.waitForReadyRead(120'000))
            line += simulator.readAllStandardOutput();
        if (!line.startsWith("READY")) {
            std::fprintf(stderr, "simulator did not start: %s\n", line.constData());
            return 1;
        }
        std::printf("simulator: %s", line.constData());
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
    options.maxIterationsInFlight = inFlight;
    if (!options.probes.cgminer && !options.probes.firmware) {
        std::fprintf(stderr, "no miner probes in this build\n");
        return 1;
    }
    TaskQueue queue(options);
    std::printf("addresses=%lld live=%d in-flight bound=%d workers=%d probes=%s\n",
                static_cast<long long>(addressCount), live, inFlight, pool.workerCount(),
                fake ? "memory" : "network");

    // The pool's workers exist now; what follows is the work itself.
    Ended<MinersMap> discovered;
    const Measure discovery = measure<MinersMap>(
        [&] { return queue.discoverMiners(AddressSequence({IpSequence(first, last)}), MinersMap{}, 0); },
        &discovered);
    const MinersMap found = discovered.hasError() ? MinersMap{} : *discovered.value;
    report("discovery", discovery, addressCount,
           discovered.hasError() ? QStringLiteral("failed: ") + errorText(discovered.error)
                                 : QStringLiteral("found=%1").arg(found.size()));

    Ended<void> refreshed;
    const Measure refresh = measure<void>([&] { return queue.updateSummary(found); }, &refreshed);
    int answering = 0;
    for (const auto& miner : found)
        answering += miner->notRespondingCount() == 0 ? 1 : 0;
    report("refresh", refresh, found.size(), QStringLiteral("answering=%1").arg(answering));

    pool.shutdown();
    if (simulator.state() != QProcess::NotRunning) {
        simulator.terminate();
        simulator.waitForFinished(10'000);
    }
    return 0;
}

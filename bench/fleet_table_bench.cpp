// The fleet table at farm scale (10,000 miners):
//   ApplyRefresh       GUI-thread time to apply one refreshed, sorted list to the table (same miners,
//                      new readings): model update, column widths, and painting the visible rows.
//   ApplyReordered     the same when the refresh changes the order (sorted by a changing reading).
//   ApplySetChange     the same when 1 % of the miners left and as many arrived.
//   ApplySetChangeAccessible  ApplySetChange with assistive technology attached: accessibility
//                      events per refresh, growth of the process (see AccessibilityProbe).
//   RefreshToShown     from the polling callback (setMinersList) to the sorted list shown: snapshot
//                      on the GUI thread, sort in the worker pool, apply; "snapshot_ms" is the GUI
//                      thread's share before the sort.
//   FilterKeystrokes   a search typed key by key over the 10,000 miners: window-thread CPU per key
//                      ("gui_cpu_ms"); the filtering itself runs in the worker pool.
//   StartToFirstWindow the program's start to its first drawn window (a separate process).
//
// Run: build-dir/bench/fleet_table_bench   (QT_QPA_PLATFORM=offscreen is set when unset)

#include "../tests/support/fake_miner.h"
#include "core/net/worker_pool.h"
#include "gui/component/orderable_table.h"
#include "gui/fleet_table/fleet_table.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "gui/theme/app_style.h"

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <random>

namespace {
constexpr int fleetSize = 10'000;

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

QString ipOf(int i) {
    return QStringLiteral("10.%1.%2.%3").arg(i / 62500).arg(i / 250 % 250).arg(i % 250 + 1);
}

MinerSnapshotPtr snapshot(int i, double hashrate, int missed) {
    MinerReadings r = MinerReadings::at(ipOf(i));
    r.model = i % 3 ? QStringLiteral("S19j Pro") : QStringLiteral("L7");
    r.uptime = std::chrono::seconds(3600 + i * 7);
    r.hashrate = hashrate;
    r.hashrateMeasure = HrMeasureEnum::tHs;
    r.platform = i % 2 ? std::optional<QString>(QStringLiteral("xil")) : std::nullopt;
    r.firmware = QStringLiteral("2024.01.17");
    r.power = 3000 + i % 400;
    r.chipTemp = TempRange{70 + i % 9, 55};
    r.boardTemp = TempRange{60 + i % 7, 48};
    r.fanSpeed = QList<Fan>{{5400 + i % 50}, {5430}, {5390}, {5410}};
    r.unlocked = i % 2;
    r.hasDashboard = i % 2;
    r.kindName = i % 2 ? QStringLiteral("Antminer") : QStringLiteral("Cgminer");
    r.notRespondingCount = missed;
    return std::make_shared<MinerSnapshot>(std::move(r));
}

// A sorted state as the holder would publish it.
SortedFleet stateOf(const QList<int>& indexes, int round, const MinerComparator& comparator) {
    SortedFleet state;
    state.comparator = &comparator;
    for (int i : indexes)
        state.miners.append(
            snapshot(i, 90.0 + (i * 37 + round * 11) % 100 / 7.0, (i + round) % 7 == 0 ? 1 : 0));
    std::stable_sort(state.miners.begin(), state.miners.end(),
                     [&](const MinerSnapshotPtr& a, const MinerSnapshotPtr& b) {
                         return comparator(a->readings(), b->readings()) < 0;
                     });
    state.widestTexts = widestFieldTexts(state.miners);
    state.fleet = state.miners;
    return state;
}

QList<int> range(int from, int to) {
    QList<int> list;
    for (int i = from; i < to; ++i)
        list.append(i);
    return list;
}

struct Screen {
    FleetTableState tableState;
    FleetTable list{&tableState, nullptr};
    Screen() {
        list.resize(1440, 800);
        list.show();
        QCoreApplication::processEvents();
    }
    // GUI-thread CPU time of each phase, summed over the timed applies (the machine may be shared,
    // so thread CPU time says more than the wall clock).
    double modelMs = 0, widthsMs = 0, paintMs = 0;
    // The refresh as the GUI thread handles it: the model update, then the deferred width pass,
    // then one paint of the visible part of the table.
    void apply(const SortedFleet& state) {
        const double t0 = threadCpuMs();
        list.apply(state);
        const double t1 = threadCpuMs();
        QCoreApplication::processEvents();
        const double t2 = threadCpuMs();
        list.table()->view()->viewport()->repaint();
        const double t3 = threadCpuMs();
        modelMs += t1 - t0;
        widthsMs += t2 - t1;
        paintMs += t3 - t2;
    }
    void resetPhases() { modelMs = widthsMs = paintMs = 0; }
};

void runApplyBenchmark(benchmark::State& bench, const std::vector<SortedFleet>& states) {
    Screen screen;
    screen.apply(states.front());
    screen.resetPhases();
    std::size_t next = 1;
    for (auto _ : bench) {
        screen.apply(states[next % states.size()]);
        ++next;
    }
    bench.counters["rows"] = screen.list.model()->rowCount();
    using benchmark::Counter;
    bench.counters["model_cpu_ms"] = Counter(screen.modelMs, Counter::kAvgIterations);
    bench.counters["widths_cpu_ms"] = Counter(screen.widthsMs, Counter::kAvgIterations);
    bench.counters["paint_cpu_ms"] = Counter(screen.paintMs, Counter::kAvgIterations);
}

void ApplyRefresh(benchmark::State& bench) {
    const auto all = range(0, fleetSize);
    std::vector<SortedFleet> states;
    for (int round = 0; round < 4; ++round)
        states.push_back(stateOf(all, round, MinerComparators::ipAscComparator));
    runApplyBenchmark(bench, states);
}

void ApplyReordered(benchmark::State& bench) {
    const auto all = range(0, fleetSize);
    std::vector<SortedFleet> states;
    for (int round = 0; round < 4; ++round)
        states.push_back(stateOf(all, round, MinerComparators::hashrateDescComparator));
    runApplyBenchmark(bench, states);
}

void ApplySetChange(benchmark::State& bench) {
    std::vector<SortedFleet> states;
    for (int round = 0; round < 4; ++round) {
        // 1 % of the addresses swap each round.
        QList<int> indexes = range(0, fleetSize);
        for (int k = 0; k < fleetSize / 100; ++k)
            indexes[k * 100 + round] = fleetSize + k * 4 + round;
        states.push_back(stateOf(indexes, round, MinerComparators::ipAscComparator));
    }
    runApplyBenchmark(bench, states);
}

// The table as the program runs it: the holder orders in a worker pool of five, over 10,000 live
// (fake) miners, sorted by hash rate.
struct LiveScreen {
    WorkerPool pool; // five workers, as in the program
    FleetTableState tableState{&pool};
    FleetTable list{&tableState, nullptr};
    MinersMap map;
    LiveScreen() {
        list.resize(1440, 800);
        list.show();
        tableState.setComparator(MinerComparators::hashrateDescComparator);
        for (int i = 0; i < fleetSize; ++i) {
            auto miner = fakeMiner(ipOf(i), 90 + i % 13, i % 2 == 0);
            miner->reported.poolUrl = QStringLiteral("stratum+tcp://pool%1.example.org:3333").arg(i % 4);
            miner->reported.worker = QStringLiteral("farm.rack%1").arg(i / 40);
            map.insert(miner->ip(), miner);
        }
    }
    // Until the newest ordering is shown, then one paint. The window thread sleeps in its event
    // loop meanwhile, as in the program (processEvents with a time limit would spin and count the
    // wait as window-thread work).
    void waitShown() {
        const auto target = tableState.submittedOrderings();
        while (tableState.publishedGeneration() < target) {
            QEventLoop loop;
            QObject::connect(&tableState, &FleetTableState::stateChanged, &loop, &QEventLoop::quit);
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
            loop.exec();
        }
        QCoreApplication::processEvents();
        list.table()->view()->viewport()->repaint();
    }
};

// Assistive technology attached: accessibility is on and every update goes to a handler that, like
// a screen reader, counts it and reads the cells on screen afterwards. "a11y_events" is the
// accessibility events per refresh, "runs_in_place" what a row-by-row update would have sent (one
// per run of rows removed or inserted, worked out from the same lists), "rss_growth_mib" how much
// the process grew over the run.
struct AccessibilityProbe {
    static inline qint64 events = 0;
    static void count(QAccessibleEvent*) { ++events; }
};

double residentMib() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const auto fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * 4096 / (1024.0 * 1024.0);
}

void ApplySetChangeAccessible(benchmark::State& bench) {
    std::vector<SortedFleet> states;
    for (int round = 0; round < 4; ++round) {
        QList<int> indexes = range(0, fleetSize);
        for (int k = 0; k < fleetSize / 100; ++k)
            indexes[k * 100 + round] = fleetSize + k * 4 + round;
        states.push_back(stateOf(indexes, round, MinerComparators::ipAscComparator));
    }
    auto keysOf = [](const SortedFleet& state) {
        QStringList keys;
        for (const auto& miner : state.miners)
            keys.append(miner->ip());
        return keys;
    };
    double runsInPlace = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
        const auto plan =
            orderable_detail::planUpdate(keysOf(states[i]), keysOf(states[(i + 1) % states.size()]));
        runsInPlace += double(plan.removals.size() + plan.insertions.size()) / states.size();
    }
    QAccessible::installUpdateHandler(&AccessibilityProbe::count);
    QAccessible::setActive(true);
    {
        Screen screen;
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(screen.list.table()->view());
        auto readScreen = [&] {
            QTableView* view = screen.list.table()->view();
            const int top = std::max(0, view->rowAt(0));
            const int bottom = std::min(screen.list.model()->rowCount() - 1, top + 30);
            for (int row = top; row <= bottom; ++row)
                for (int column = 0; column < 12; ++column)
                    if (auto* cell = table->tableInterface()->cellAt(row, column))
                        benchmark::DoNotOptimize(cell->text(QAccessible::Name));
        };
        screen.apply(states.front());
        readScreen();
        screen.resetPhases();
        const double rssBefore = residentMib();
        AccessibilityProbe::events = 0;
        std::size_t next = 1;
        for (auto _ : bench) {
            screen.apply(states[next % states.size()]);
            readScreen();
            // The reader moves down the table as it reads.
            QScrollBar* scroll = screen.list.table()->view()->verticalScrollBar();
            scroll->setValue((scroll->value() + 600) % std::max(1, scroll->maximum()));
            ++next;
        }
        using benchmark::Counter;
        bench.counters["a11y_events"] = Counter(double(AccessibilityProbe::events), Counter::kAvgIterations);
        bench.counters["runs_in_place"] = runsInPlace;
        bench.counters["rss_growth_mib"] = residentMib() - rssBefore;
        bench.counters["model_cpu_ms"] = Counter(screen.modelMs, Counter::kAvgIterations);
        bench.counters["paint_cpu_ms"] = Counter(screen.paintMs, Counter::kAvgIterations);
    }
    QAccessible::setActive(false);
    QAccessible::installUpdateHandler(nullptr);
}

void RefreshToShown(benchmark::State& bench) {
    LiveScreen screen;
    double snapshotMs = 0;
    int round = 0;
    for (auto _ : bench) {
        for (const auto& miner : screen.map)
            static_cast<FakeMiner*>(miner.get())->reported.hashrate = 90 + (miner->intCode() + round) % 13;
        ++round;
        QElapsedTimer clock;
        clock.start();
        screen.tableState.setMinersList(screen.map);
        snapshotMs += clock.nsecsElapsed() / 1e6;
        screen.waitShown();
    }
    bench.counters["snapshot_ms"] = benchmark::Counter(snapshotMs, benchmark::Counter::kAvgIterations);
}

// The operator types a search over 10,000 miners, one keystroke per iteration: the filter goes to
// the ordering job (filter, sort, totals in a worker) and the narrowed list comes back to the table.
// "gui_cpu_ms" is the window thread's CPU time per keystroke, from the key to the shown rows
// (handing the filter over, applying the result, one paint); the rest of the wall time is the job.
void FilterKeystrokes(benchmark::State& bench) {
    LiveScreen screen;
    screen.tableState.setMinersList(screen.map);
    screen.waitShown();
    // What an operator types, key by key, then deletes again: an address, a range, a network, a
    // worker name.
    QStringList texts;
    for (const QString& typed : {QStringLiteral("10.0.12.3"), QStringLiteral("10.0.3.0-255"),
                                 QStringLiteral("10.0.0.0/22"), QStringLiteral("rack17")}) {
        for (int n = 1; n <= typed.size(); ++n)
            texts << typed.left(n);
        for (int n = typed.size() - 1; n >= 0; --n)
            texts << typed.left(n);
    }
    double guiMs = 0;
    qsizetype shownRows = 0;
    std::size_t key = 0;
    for (auto _ : bench) {
        MinerFilter filter;
        filter.query = texts[key++ % texts.size()];
        const double t0 = threadCpuMs();
        screen.tableState.setFilter(filter);
        screen.waitShown();
        guiMs += threadCpuMs() - t0;
        shownRows += screen.list.model()->rowCount();
    }
    using benchmark::Counter;
    bench.counters["gui_cpu_ms"] = Counter(guiMs, Counter::kAvgIterations);
    bench.counters["rows_shown"] = Counter(double(shownRows), Counter::kAvgIterations);
}

void StartToFirstWindow(benchmark::State& bench) {
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/vantorq_toolkit");
    for (auto _ : bench) {
        QTemporaryDir data;
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program,
                      {QStringLiteral("--data-dir"), data.path(), QStringLiteral("--report-first-paint")});
        if (!process.waitForStarted(10'000)) {
            bench.SkipWithError("cannot start the program");
            return;
        }
        QByteArray err;
        QDeadlineTimer deadline(20'000);
        static const QRegularExpression line(QStringLiteral("first-window-drawn-ms (\\d+)"));
        QRegularExpressionMatch match;
        while (!deadline.hasExpired() && !(match = line.match(QString::fromUtf8(err))).hasMatch()) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        process.terminate();
        process.waitForFinished(15'000);
        if (!match.hasMatch()) {
            bench.SkipWithError("no first-paint report");
            return;
        }
        bench.SetIterationTime(match.captured(1).toDouble() / 1000.0);
    }
}
} // namespace

BENCHMARK(ApplyRefresh)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ApplyReordered)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ApplySetChange)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ApplySetChangeAccessible)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(RefreshToShown)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(FilterKeystrokes)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(StartToFirstWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyAppTheme(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

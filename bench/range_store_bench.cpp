// What saving the range list costs, for lists of 10, 100, 1,000 and 10,000 ranges.
//
//   build/bench/range_store_bench [--benchmark_filter=...]
//   VANTORQ_BENCH_DIR=/path/on/the/disk/to/measure build/bench/range_store_bench
//
// BM_SaveCallOnGuiThread: what the window's thread pays per change (copying the list and handing
//   it to the storage thread); this is the only part of a save that runs on it.
// BM_SaveDurable: one save from the call until the transaction is on disk (WAL, synchronous=FULL):
//   the time a change needs to become safe from a crash or a power cut.
// BM_PublishWithStore: one change of the range list holder with the store attached (sorting,
//   publishing, handing the save over), as the scanner page triggers it.
// The store lives in a temporary folder under VANTORQ_BENCH_DIR, else the current folder, so the
// fsync cost is the disk's, not a RAM disk's.

#include "core/storage/range_list.h"
#include "core/storage/range_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <functional>

namespace {
QString benchFolder() {
    const QString configured = qEnvironmentVariable("VANTORQ_BENCH_DIR");
    return configured.isEmpty() ? QDir::currentPath() : configured;
}

IpRangeMap rangeMap(int size) {
    IpRangeMap list;
    for (int i = 0; i < size; ++i)
        list.insert(
            QStringLiteral("10.%1.%2.0-255").arg(i / 256).arg(i % 256),
            IpRangeInfo::create(i % 3 != 0, QStringLiteral("rack %1, row %2").arg(i / 40).arg(i % 40)));
    return list;
}

void spinUntil(const std::function<bool()>& condition) {
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

void waitUntilSaved(QCoro::Task<void> save) {
    bool ended = false;
    auto end = save.then([&ended] { ended = true; }, [&ended](const std::exception&) { ended = true; });
    spinUntil([&] { return ended; });
}

void BM_SaveCallOnGuiThread(benchmark::State& state) {
    QTemporaryDir dir(benchFolder() + QStringLiteral("/range-store-bench-XXXXXX"));
    RangeStore storage(dir.filePath(QStringLiteral("ip_ranges.sqlite")));
    const IpRangeMap list = rangeMap(int(state.range(0)));
    QCoro::Task<void> last;
    for (auto _ : state)
        last = storage.saveIpRanges(list); // newer saves overtake queued ones, as in real use
    waitUntilSaved(std::move(last));       // after the timed loop
}

void BM_SaveDurable(benchmark::State& state) {
    QTemporaryDir dir(benchFolder() + QStringLiteral("/range-store-bench-XXXXXX"));
    RangeStore storage(dir.filePath(QStringLiteral("ip_ranges.sqlite")));
    const IpRangeMap list = rangeMap(int(state.range(0)));
    for (auto _ : state)
        waitUntilSaved(storage.saveIpRanges(list));
}

void BM_PublishWithStore(benchmark::State& state) {
    QTemporaryDir dir(benchFolder() + QStringLiteral("/range-store-bench-XXXXXX"));
    RangeList rangeList;
    auto storage = std::make_shared<RangeStore>(dir.filePath(QStringLiteral("ip_ranges.sqlite")));
    rangeList.addStorageSync(storage);
    spinUntil([&] { return rangeList.isStorageLoaded(); });
    rangeList.addRangesIgnoringErrors(rangeMap(int(state.range(0))));
    bool checked = false;
    for (auto _ : state) {
        checked = !checked;
        rangeList.addRange(QStringLiteral("10.0.0.0-255"),
                           IpRangeInfo::create(checked, QStringLiteral("toggled")));
    }
    rangeList.closeStorage(); // after the timed loop
}
} // namespace

BENCHMARK(BM_SaveCallOnGuiThread)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveDurable)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishWithStore)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

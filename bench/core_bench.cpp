// Core building blocks at fleet scale.
//   build/bench/core_bench            (all)
//   build/bench/core_bench --benchmark_filter=Range
#include "core/net/miner_ip.h"
#include "core/net/worker_pool.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

static long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Walking a /8 (16,777,216 addresses) one at a time: time per address and memory that stays flat.
static void BM_RangeWalkSlash8(benchmark::State& state) {
    const long rssBefore = peakRssKb();
    for (auto _ : state) {
        quint64 sum = 0;
        for (const MinerIp& ip : parseRangeIpAddress(QStringLiteral("10.0.0.0-10.255.255.255")))
            sum += ip.code();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 16777216LL);
    state.counters["peak_rss_growth_kb"] = double(peakRssKb() - rssBefore);
}
BENCHMARK(BM_RangeWalkSlash8)->Unit(benchmark::kMillisecond)->Iterations(1);

// Counting a whole-space range without walking it.
static void BM_RangeCountWholeSpace(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(parseRangeIpAddress(QStringLiteral("0.0.0.0-255.255.255.255")).size());
}
BENCHMARK(BM_RangeCountWholeSpace);

// Round trips through the worker pool: 10,000 trivial jobs in flight at once, as one refresh of a
// large fleet hands out.
static void BM_PoolRoundTrip10k(benchmark::State& state) {
    WorkerPool pool;
    for (auto _ : state) {
        int done = 0;
        for (int i = 0; i < 10'000; ++i)
            pool.run([i] { return i; }).then([&done] { ++done; });
        while (done < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_PoolRoundTrip10k)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

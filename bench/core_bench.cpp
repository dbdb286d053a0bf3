// Core building blocks at fleet scale.
//   build/bench/core_bench            (all)
//   build/bench/core_bench --benchmark_filter=Range
//   build/bench/core_bench --benchmark_filter=Decode   (one reply of each kind, as a refresh reads it)
//   build/bench/core_bench --benchmark_filter=HttpAnswer (the head and body of one firmware answer)
#include "core/net/http_answer_parser.h"
#include "core/net/miner_ip.h"
#include "core/net/worker_pool.h"
#include "core/protocol/cgminer/cgminer_repository.h"
#include "core/protocol/firmware/antminer_monitoring_dto.h"
#include "core/protocol/json/json_codec.h"

#include <QCoreApplication>
#include <QFile>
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

// Counting the largest range there may be (a /8) without walking it.
static void BM_RangeCountSlash8(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(parseRangeIpAddress(QStringLiteral("10.0.0.0-10.255.255.255")).size());
}
BENCHMARK(BM_RangeCountSlash8);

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

// Reading one refresh reply into its record, as a worker does for every miner every 5 s: a cgminer
// "stats" reply and a firmware summary, as the simulator sends them (bench/replies/).
static QByteArray reply(const char* name) {
    QFile file(QStringLiteral(VANTORQ_BENCH_REPLIES "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", name);
    return file.readAll();
}

static void BM_DecodeCgminerStats(benchmark::State& state) {
    const QByteArray bytes = reply("cgminer_stats.json");
    for (auto _ : state)
        benchmark::DoNotOptimize(CgminerRepository::decodeStats(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_DecodeCgminerStats)->Unit(benchmark::kMicrosecond);

static void BM_DecodeFirmwareSummary(benchmark::State& state) {
    const QByteArray bytes = reply("firmware_summary.json");
    for (auto _ : state)
        benchmark::DoNotOptimize(json::readObject<AntminerSummaryDto>(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_DecodeFirmwareSummary)->Unit(benchmark::kMicrosecond);

// One firmware summary answer as the lean fetch reads it: status line, the headers a device sends,
// the body by its Content-Length.
static void BM_ParseHttpAnswer(benchmark::State& state) {
    const QByteArray body = reply("firmware_summary.json");
    const QByteArray answer =
        "HTTP/1.1 200 OK\r\nServer: lighttpd/1.4.59\r\nDate: Tue, 05 Jan 2027 04:00:00 GMT\r\n"
        "Content-Type: application/json\r\nCache-Control: no-cache\r\n"
        "Access-Control-Allow-Origin: *\r\nX-Frame-Options: SAMEORIGIN\r\n"
        "Connection: close\r\nContent-Length: " +
        QByteArray::number(body.size()) + "\r\n\r\n" + body;
    for (auto _ : state) {
        HttpAnswerParser parser(4 * 1024 * 1024);
        QByteArray buffer = answer;
        benchmark::DoNotOptimize(parser.take(buffer));
        benchmark::DoNotOptimize(parser.result().body.size());
    }
    state.SetBytesProcessed(state.iterations() * answer.size());
}
BENCHMARK(BM_ParseHttpAnswer)->Unit(benchmark::kMicrosecond);

// The plain-text form with its keys in descending order, the order that made a reading pair by
// pair quadratic: the most pairs a reply may hold (it reads), and 4 MiB of pairs (it fails at the
// cap). The label gives the reply's size.
static void BM_DecodePlainTextDescending(benchmark::State& state) {
    QByteArrayList pieces{"STATUS=S"};
    for (qint64 i = state.range(0) - 1; i > 0; --i)
        pieces.append(QByteArray::number(i, 36) + "=1");
    const QByteArray bytes = pieces.join(',');
    bool read = false;
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(CgminerRepository::decodeStats(bytes));
            read = true;
        } catch (const AppException&) {
            read = false;
        }
    }
    state.SetLabel(std::to_string(bytes.size()) + " bytes, " + (read ? "read" : "failed"));
}
BENCHMARK(BM_DecodePlainTextDescending)
    ->Arg(CgminerRepository::maxPlainTextPairs)
    ->Arg(580'000)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

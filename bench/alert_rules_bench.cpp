// What judging the alert rules costs the window's thread per refresh, for fleets of 1,000 and
// 10,000 miners with every rule enabled.
//
//   build/bench/alert_rules_bench [--benchmark_filter=...]
//
// Each iteration is one refresh: the driven clock moves 5 s on and the engine judges the whole map
// of miners, as it does on every map the fleet hands out (reading each miner's readings through its
// interface, the per-miner state, the hash-rate medians as minutes complete, the announcements).
// BM_EvaluateSteady: a healthy fleet whose hash rates jitter, 0.5 % of the miners running hot in
//   turn (alerts open and close all the time).
// BM_EvaluateSwitchFailing: as above, and every 12th refresh a block of 200 miners goes silent for
//   six refreshes (the fleet's drop point), then answers again: 200 alerts open, group into one
//   announcement and close.
// The time reported is CPU time of the calling thread, the window's thread in the program.

#include "../tests/support/fake_miner.h"
#include "core/alerts/alert_engine.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <random>

namespace {
struct BenchFleet {
    explicit BenchFleet(int size) {
        AlertRules rules = AlertRules::defaults();
        for (auto& rule : rules.rules)
            rule.enabled = true;
        engine = std::make_unique<AlertEngine>(clock, rules);
        IpRangeMap ranges;
        for (int block = 0; block * 256 < size; ++block)
            ranges.insert(QStringLiteral("10.0.%1.0-255").arg(block), IpRangeInfo::create(true, QString()));
        engine->setRanges(ranges);
        for (int i = 0; i < size; ++i) {
            auto miner = std::make_shared<FakeMiner>(QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256));
            miner->reported.hashrate = 100.0;
            miner->reported.chipTemp = TempRange{70, 60};
            miner->reported.boardTemp = TempRange{55, 50};
            miner->reported.fanSpeed = QList<Fan>{{4800}, {4860}, {4900}, {4950}};
            miners.insert(miner->ip(), miner);
            fakes.push_back(miner);
        }
    }

    void step(bool switchFails) {
        ++round;
        std::uniform_real_distribution<double> jitter(97.0, 103.0);
        for (auto& miner : fakes)
            miner->reported.hashrate = jitter(rng);
        // 0.5 % of the fleet runs hot, a different slice every 20 refreshes.
        const int slice = static_cast<int>(fakes.size() / 200);
        const int first = (round / 20) * slice % static_cast<int>(fakes.size());
        for (int i = 0; i < slice; ++i)
            fakes[(lastHot + i) % fakes.size()]->reported.chipTemp = TempRange{70, 60};
        for (int i = 0; i < slice; ++i)
            fakes[(first + i) % fakes.size()]->reported.chipTemp = TempRange{96, 80};
        lastHot = first;
        if (switchFails) {
            const int phase = round % 12;
            for (int i = 0; i < 200 && i < static_cast<int>(fakes.size()); ++i)
                fakes[i]->setNotRespondingCount(phase < 6 ? phase : 0);
        }
    }

    ManualClock clock;
    std::unique_ptr<AlertEngine> engine;
    MinersMap miners;
    std::vector<std::shared_ptr<FakeMiner>> fakes;
    std::mt19937 rng{7};
    int round = 0;
    int lastHot = 0;
};

void run(benchmark::State& state, bool switchFails) {
    BenchFleet fleet(static_cast<int>(state.range(0)));
    int notices = 0;
    QObject::connect(
        fleet.engine.get(), &AlertEngine::noticesReady,
        [&notices](const QList<AlertNotice>& list) { notices += static_cast<int>(list.size()); });
    // An hour of history first, so the hash-rate medians are in place.
    for (int i = 0; i < 720; ++i) {
        fleet.step(switchFails);
        fleet.clock.advance(5'000);
        fleet.engine->evaluate(fleet.miners);
    }
    for (auto _ : state) {
        state.PauseTiming();
        fleet.step(switchFails);
        state.ResumeTiming();
        fleet.clock.advance(5'000);
        fleet.engine->evaluate(fleet.miners);
    }
    state.counters["alerts_kept"] = static_cast<double>(fleet.engine->alerts().size());
    state.counters["open"] = fleet.engine->activeCount();
    state.counters["notices"] = notices;
}

void BM_EvaluateSteady(benchmark::State& state) {
    run(state, false);
}

void BM_EvaluateSwitchFailing(benchmark::State& state) {
    run(state, true);
}
} // namespace

BENCHMARK(BM_EvaluateSteady)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateSwitchFailing)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

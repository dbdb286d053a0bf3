// An exchange's time-out as its deadline moves: reached at the deadline it was last given, whether
// that came sooner or later than the one its timer ran for, on Qt's loop and on the workers' loop.
#include "core/net/exchange_deadline.h"
#include "core/util/external_result.h"
#include "support/worker_loop.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace {
// A deadline's owner: tells when it was reached, in milliseconds from its start.
class Probe : public QObject {
public:
    Probe() { clock.start(); }
    ExchangeDeadline deadline;
    QElapsedTimer clock;
    ExternalResult<qint64> reachedAt;
    int reachedCount = 0;

protected:
    void timerEvent(QTimerEvent* event) override {
        if (!deadline.owns(event))
            return QObject::timerEvent(event);
        if (deadline.reached(this)) {
            ++reachedCount;
            reachedAt.set(clock.elapsed());
        }
    }
};

// A move of the deadline: `atMs` after the start, to `toMs` from then (-1: stopped).
struct Move {
    int atMs;
    qint64 toMs;
};

struct Case {
    const char* name;
    std::vector<Move> moves;
    qint64 notBeforeMs; // -1: never reached
    qint64 beforeMs;
};

class ExchangeDeadlineTest : public ::testing::TestWithParam<Road> {};

TEST_P(ExchangeDeadlineTest, ReachedAtTheDeadlineLastGiven) {
    const std::vector<Case> cases = {
        {"kept", {{0, 100}}, 100, 2'000},
        // The timer first runs for 100 ms, then for what remains of the later deadline.
        {"pushed back", {{0, 100}, {60, 200}, {120, 250}}, 370, 3'000},
        // From 5 s to 80 ms: not at the 5 s the timer first ran for.
        {"brought forward", {{0, 5'000}, {20, 80}}, 100, 2'500},
        {"stopped", {{0, 80}, {30, -1}}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome =
            runOnRoad<std::pair<qint64, int>>(GetParam(), [c]() -> QCoro::Task<std::pair<qint64, int>> {
                auto probe = std::make_unique<Probe>();
                Probe* p = probe.get();
                for (const Move& move : c.moves) {
                    auto apply = [p, move] {
                        if (move.toMs < 0)
                            p->deadline.stop();
                        else
                            p->deadline.start(move.toMs, p);
                    };
                    if (move.atMs == 0)
                        apply();
                    else
                        QTimer::singleShot(move.atMs, Qt::PreciseTimer, p, apply);
                }
                if (c.notBeforeMs < 0) {
                    co_await QCoro::sleepFor(400ms);
                    co_return std::pair<qint64, int>{-1, p->reachedCount};
                }
                const qint64 at = co_await p->reachedAt.task();
                // Reached once: the timer does not go on after it.
                co_await QCoro::sleepFor(150ms);
                co_return std::pair<qint64, int>{at, p->reachedCount};
            });
        ASSERT_TRUE(outcome.finished);
        ASSERT_TRUE(outcome.value);
        const auto [at, count] = *outcome.value;
        if (c.notBeforeMs < 0) {
            EXPECT_EQ(count, 0);
            continue;
        }
        EXPECT_EQ(count, 1);
        EXPECT_GE(at, c.notBeforeMs);
        EXPECT_LT(at, c.beforeMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ExchangeDeadlineTest, ::testing::Values(Road::testThread, Road::workerLoop),
                         roadName);
} // namespace

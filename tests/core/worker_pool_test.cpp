#include "core/net/worker_pool.h"

#include "core/net/http_fetch.h"

#include "core/protocol/cgminer/cgminer_repository.h"
#include "core/util/external_result.h"
#include "core/util/platform_event_dispatcher.h"
#include "support/test_support.h"

#include <QCoro/QCoroTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// Collects the debug lines printed while it lives.
class DebugCapture {
public:
    DebugCapture() {
        lines().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& msg) { lines() << msg; });
    }
    ~DebugCapture() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }

private:
    QtMessageHandler previous_;
};

QString errorOf(const std::exception_ptr& e) {
    return errorText(e);
}
} // namespace

TEST(WorkerPool, JobsGoToWorkersStrictlyInTurn) {
    WorkerPool pool;
    std::vector<TaskOutcome<QString>> results;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(pool.nextWorkerIndex(), i % 5);
        results.push_back(track(pool.run([] { return QThread::currentThread()->objectName(); })));
    }
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(waitFor(results[i]));
        EXPECT_TRUE(results[i].value().startsWith(QStringLiteral("appIsolate-%1-").arg(i % 5)))
            << results[i].value().toStdString();
    }
    EXPECT_NE(results[0].value(), QThread::currentThread()->objectName());
    EXPECT_EQ(results[0].value(), results[5].value());
    EXPECT_EQ(pool.pendingJobs(), 0);

    static const QRegularExpression idForm(QStringLiteral("^3-[Y-y]{16}$"));
    for (int i = 0; i < 50; ++i) {
        const QString id = pool.generateTaskId(3);
        EXPECT_TRUE(idForm.match(id).hasMatch()) << id.toStdString();
        EXPECT_FALSE(id.mid(2).contains(u'-'));
        EXPECT_EQ(WorkerPool::workerIndexOf(id), 3);
    }
}

TEST(WorkerPool, ProgressArrivesInOrderBeforeTheResult) {
    WorkerPool pool;
    std::vector<QString> events;
    auto callback =
        std::make_shared<JobProgress<int>>([&](const int& v) { events.push_back(QString::number(v)); });
    auto result = track(pool.run<int>(
                                [](ProgressSender<int> send) -> QCoro::Task<QString> {
                                    for (int i = 1; i <= 3; ++i) {
                                        co_await QCoro::sleepFor(5ms);
                                        send(i);
                                    }
                                    co_return QStringLiteral("done");
                                },
                                callback)
                            .then([&](const QString& value) { events.push_back(value); }));
    ASSERT_TRUE(waitFor(result));
    EXPECT_EQ(events, (std::vector<QString>{"1", "2", "3", "done"}));
    EXPECT_TRUE(callback->isClosed());
}

TEST(WorkerPool, JobsOfOneWorkerInterleaveWhileWaiting) {
    WorkerPool pool(WorkerPool::Options{1, 60'000});
    auto slow = track(pool.run([]() -> QCoro::Task<int> {
        co_await QCoro::sleepFor(300ms);
        co_return 1;
    }));
    auto fast = track(pool.run([]() -> QCoro::Task<int> { co_return 2; }));
    ASSERT_TRUE(waitFor(fast));
    EXPECT_FALSE(slow.isCompleted());
    ASSERT_TRUE(waitFor(slow));
    EXPECT_EQ(slow.value(), 1);
}

TEST(WorkerPool, ErrorReachesCallerAndWorkerLivesOn) {
    WorkerPool pool(WorkerPool::Options{1, 60'000});
    auto failing = track(pool.run([]() -> int { throw AppException(QStringLiteral("boom")); }));
    auto failingCoroutine = track(pool.run([]() -> QCoro::Task<int> {
        co_await QCoro::sleepFor(1ms);
        throw AppException(QStringLiteral("late boom"));
    }));
    ASSERT_TRUE(waitFor(failing));
    ASSERT_TRUE(waitFor(failingCoroutine));
    EXPECT_EQ(errorOf(failing.error()), "boom");
    EXPECT_EQ(errorOf(failingCoroutine.error()), "late boom");
    auto next = track(pool.run([] { return 42; }));
    ASSERT_TRUE(waitFor(next));
    EXPECT_EQ(next.value(), 42);
}

TEST(WorkerPool, TimeoutFailsJobAndDropsTheLateAnswer) {
    ManualClock clock;
    DebugCapture debug;
    WorkerPool pool(WorkerPool::Options{2, 60'000, &clock});
    auto late = track(pool.run([]() -> QCoro::Task<int> {
        co_await QCoro::sleepFor(200ms);
        co_return 7;
    }));
    auto ownLimit = track(pool.run(
        []() -> QCoro::Task<int> {
            co_await QCoro::sleepFor(200ms);
            co_return 8;
        },
        std::shared_ptr<JobProgress<std::monostate>>(), 120'000));
    clock.advance(59'999);
    EXPECT_FALSE(late.isCompleted());
    clock.advance(1);
    ASSERT_TRUE(late.isCompleted());
    EXPECT_EQ(errorOf(late.error()), "Isolated task timeout reached");
    EXPECT_FALSE(ownLimit.isCompleted()); // a job with its own, longer limit goes on
    ASSERT_TRUE(waitFor(ownLimit));
    EXPECT_EQ(ownLimit.value(), 8);
    ASSERT_TRUE(spinUntil([] {
        return DebugCapture::lines()
                   .filter(QRegularExpression(QStringLiteral("^completer for task 0-\\S+ was not found$")))
                   .size() == 1;
    }));
    EXPECT_EQ(pool.pendingJobs(), 0);
}

TEST(WorkerPool, ShutdownFailsPendingJobsAndEveryLaterOne) {
    WorkerPool pool;
    auto a = track(pool.run([]() -> QCoro::Task<int> {
        co_await QCoro::sleepFor(50ms);
        co_return 1;
    }));
    auto b = track(pool.run([]() -> QCoro::Task<int> {
        co_await QCoro::sleepFor(50ms);
        co_return 2;
    }));
    pool.shutdown();
    EXPECT_FALSE(pool.isRunning());
    ASSERT_TRUE(a.isCompleted() && b.isCompleted());
    EXPECT_EQ(errorOf(a.error()), "Isolate killed");
    EXPECT_EQ(errorOf(b.error()), "Isolate killed");
    auto later = track(pool.run([] { return 3; }));
    ASSERT_TRUE(later.isCompleted());
    EXPECT_EQ(errorOf(later.error()), "Isolate killed");
    pool.shutdown(); // nothing to do
}

TEST(WorkerPool, ShutdownEndsExchangesInFlightAndEveryJobRunsToItsEnd) {
    // A device that takes the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const quint16 port = silent.serverPort();
    // Counts the jobs whose coroutine body has been left, however it was left.
    struct EndMark {
        std::shared_ptr<std::atomic<int>> count;
        ~EndMark() { ++*count; }
    };
    auto ended = std::make_shared<std::atomic<int>>(0);

    WorkerPool pool;
    auto exchange = track(pool.run([port, ended]() -> QCoro::Task<int> {
        EndMark mark{ended};
        CgminerRepository repository;
        auto stats = repository.stats(QStringLiteral("127.0.0.1"), port);
        co_await std::move(stats);
        co_return 1;
    }));
    // An HTTP exchange waiting for its answer too (the firmware's read path).
    auto fetch = track(pool.run([port, ended]() -> QCoro::Task<QString> {
        EndMark mark{ended};
        HttpFetchRequest request;
        request.host = QStringLiteral("127.0.0.1");
        request.port = port;
        request.path = "/api/v1/summary";
        const HttpFetchResult result = co_await httpFetch(request);
        co_return result.error;
    }));
    auto sleeper = track(pool.run([ended]() -> QCoro::Task<int> {
        EndMark mark{ended};
        co_await QCoro::sleepFor(200ms);
        co_return 2;
    }));
    // Both exchanges connected (the listener holds them unaccepted, so neither is answered).
    ASSERT_TRUE(spinUntil([&] {
        while (QTcpSocket* peer = silent.nextPendingConnection())
            peer->setParent(&silent);
        return silent.findChildren<QTcpSocket*>().size() == 2;
    }));
    pool.shutdown();
    // The waiting exchanges were ended and the sleeping job was let finish before the threads
    // stopped; no coroutine was left suspended.
    EXPECT_EQ(ended->load(), 3);
    ASSERT_TRUE(exchange.isCompleted() && fetch.isCompleted() && sleeper.isCompleted());
    EXPECT_EQ(errorOf(exchange.error()), "Isolate killed");
    // The fetch job itself ended on the stop notice; the pool then fails every job it still holds.
    EXPECT_TRUE(fetch.hasError());
    EXPECT_EQ(pool.pendingJobs(), 0);
}

TEST(ExternalResult, IsSetOnceAndResumesEveryWaiterAtOnceInTheOrderTheyBegan) {
    ExternalResult<int> result;
    std::vector<QString> events;
    auto waiter = [&](QString name) -> QCoro::Task<void> {
        const int value = co_await result;
        events.push_back(name + QString::number(value));
    };
    auto first = track(waiter(QStringLiteral("a")));
    auto second = track(waiter(QStringLiteral("b")));
    EXPECT_FALSE(first.isCompleted());

    EXPECT_TRUE(result.set(1));
    // Both ran inside set(), each with its own copy of the value.
    EXPECT_EQ(events, (std::vector<QString>{"a1", "b1"}));
    EXPECT_TRUE(first.isCompleted() && second.isCompleted());
    EXPECT_FALSE(result.set(2));
    EXPECT_FALSE(result.fail(AppException(QStringLiteral("x"))));
    // A late waiter goes on at once with the value first set.
    auto late = track(result.task());
    ASSERT_TRUE(late.isCompleted());
    EXPECT_EQ(late.value(), 1);

    ExternalResult<void> failed;
    auto failure = track(failed.task());
    EXPECT_TRUE(failed.fail(AppException(QStringLiteral("boom"))));
    ASSERT_TRUE(failure.isCompleted());
    EXPECT_EQ(errorOf(failure.error()), "boom");
}

// A result with one reader hands it the value itself, not a copy: what the reader holds is then
// the only reference. Whoever waits besides it still goes on at the same moment.
TEST(ExternalResult, ItsOneReaderTakesTheValueAndOtherWaitersStillGoOn) {
    ExternalResult<std::shared_ptr<int>> result;
    auto taker = track(result.takeTask());
    bool otherWentOn = false;
    auto other = track([](ExternalResult<std::shared_ptr<int>> r, bool& wentOn) -> QCoro::Task<void> {
        co_await r;
        wentOn = true;
    }(result, otherWentOn));
    EXPECT_TRUE(result.set(std::make_shared<int>(7)));
    ASSERT_TRUE(taker.isCompleted());
    ASSERT_TRUE(taker.value());
    EXPECT_EQ(*taker.value(), 7);
    EXPECT_EQ(taker.value().use_count(), 1);
    EXPECT_TRUE(otherWentOn && other.isCompleted());

    // A failure reaches the taker as it reaches every waiter.
    ExternalResult<std::shared_ptr<int>> failed;
    auto failure = track(failed.takeTask());
    EXPECT_TRUE(failed.fail(AppException(QStringLiteral("boom"))));
    ASSERT_TRUE(failure.isCompleted());
    EXPECT_EQ(errorOf(failure.error()), "boom");
}

TEST(WorkerPool, AJobWhoseTaskIsDroppedStillRunsAndNothingIsLeftWaiting) {
    WorkerPool pool(WorkerPool::Options{1, 60'000});
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // The task is dropped at once: the job runs on, its answer is taken and the waiting coroutine ends.
    pool.run([ran] { ran->store(true); });
    ASSERT_TRUE(spinUntil([&] { return pool.pendingJobs() == 0; }));
    EXPECT_TRUE(ran->load());
}

// Results come back to the main thread in batches. A caller that opens an event loop of its own
// while it handles one result (a dialog) still receives the results that came in with it, in the
// order the jobs ended, and receives nothing twice.
TEST(WorkerPool, ResultsKeepTheirOrderAndArriveWhileACallerWaitsInAnEventLoop) {
    WorkerPool pool(WorkerPool::Options{1, 60'000});
    std::atomic<bool> release = false;
    std::vector<int> delivered;
    bool othersArrivedInsideTheLoop = false;
    std::vector<TaskOutcome<void>> outcomes;
    for (int i = 0; i < 6; ++i) {
        // The first job holds the worker until every job is queued, so all results come in together.
        outcomes.push_back(track(pool.run([i, &release] {
                                         while (i == 0 && !release)
                                             QThread::msleep(1);
                                         return i;
                                     })
                                     .then([&, i](int value) {
                                         EXPECT_EQ(value, i);
                                         delivered.push_back(value);
                                         if (value != 0)
                                             return;
                                         QEventLoop loop;
                                         QTimer::singleShot(5'000, &loop, &QEventLoop::quit);
                                         QTimer poll;
                                         QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                                             if (delivered.size() == 6)
                                                 loop.quit();
                                         });
                                         poll.start(1);
                                         loop.exec();
                                         othersArrivedInsideTheLoop = delivered.size() == 6;
                                     })));
    }
    QThread::msleep(50); // every job is queued, the later ones have ended
    release = true;
    for (auto& outcome : outcomes)
        ASSERT_TRUE(waitFor(outcome));
    EXPECT_TRUE(othersArrivedInsideTheLoop);
    EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(pool.pendingJobs(), 0);
}

TEST(BatchedHandOver, ACadenceHoldsLaterItemsForItsTimerAndEndsWhenOneFindsNothing) {
    constexpr int cadenceMs = 500;
    QObject receiver;
    std::vector<int> delivered;
    BatchedHandOver<int> handOver(
        &receiver, [&](int item) { delivered.push_back(item); }, cadenceMs);
    const auto postedCallsRun = [] {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    const auto runFor = [](int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };

    // Nothing waited before: the first item is posted at once.
    handOver.push(1);
    postedCallsRun();
    EXPECT_EQ(delivered, (std::vector<int>{1}));

    // The cadence runs: what comes meanwhile waits for its timer, then comes in order.
    handOver.push(2);
    handOver.push(3);
    postedCallsRun();
    EXPECT_EQ(delivered, (std::vector<int>{1})) << "held for the cadence";
    runFor(cadenceMs + 200);
    EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3}));

    // The next timer finds nothing and ends the cadence: a push is posted at once again.
    runFor(cadenceMs + 200);
    handOver.push(4);
    postedCallsRun();
    EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3, 4}));
}

// A handler that opens an event loop of its own gets the rest of the batch inside that loop, on
// the window thread's loop and on a worker's, although nothing else would wake the loop: only its
// fallback timer, which must not be what ends it.
TEST(BatchedHandOver, AHandlerThatOpensAnEventLoopGetsTheRestOfTheBatchInsideIt) {
    for (const bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "worker loop" : "window thread loop");
        QThread thread;
        QObject receiver;
        if (onWorker) {
            // The thread owns its dispatcher once it has run.
            if (QAbstractEventDispatcher* dispatcher = createWorkerEventDispatcher())
                thread.setEventDispatcher(dispatcher);
            receiver.moveToThread(&thread);
            thread.start();
        }
        std::atomic<bool> done = false;
        std::vector<int> delivered; // the receiver's thread only until `done`
        bool restCameInside = false;
        QEventLoop* inner = nullptr;
        BatchedHandOver<int> handOver(&receiver, [&](int item) {
            delivered.push_back(item);
            if (item == 1) {
                QEventLoop loop;
                inner = &loop;
                QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
                loop.exec();
                inner = nullptr;
                restCameInside = delivered.size() == 3;
                done = true;
            } else if (item == 3 && inner) {
                inner->quit();
            }
        });
        // One batch: the items go in before the receiver's thread takes any of them.
        for (const int item : {1, 2, 3})
            handOver.push(item);
        QElapsedTimer waited;
        waited.start();
        while (!done && waited.elapsed() < 20'000) {
            if (onWorker)
                QThread::msleep(5);
            else
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        thread.quit();
        thread.wait();
        EXPECT_TRUE(done);
        EXPECT_TRUE(restCameInside);
        EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3}));
    }
}

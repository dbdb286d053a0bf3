#pragma once

// The two roads an exchange with a miner can take: on the test's own thread (Qt's event loop, where
// exchanges use QTcpSocket) or on a thread whose loop is the worker pool's (the epoll dispatcher on
// Linux, where exchanges use the system's sockets directly). Tests of exchanges run on both, while
// the test's thread serves the scripted peers.

#include "core/util/platform_event_dispatcher.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

enum class Road { testThread, workerLoop };

inline void PrintTo(Road road, std::ostream* os) {
    *os << (road == Road::testThread ? "testThread" : "workerLoop");
}

inline std::string roadName(const ::testing::TestParamInfo<Road>& info) {
    return info.param == Road::testThread ? "TestThread" : "WorkerLoop";
}

// What a task ended with on its road.
template <typename T> struct RoadOutcome {
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
    QString errorText() const { return error ? ::errorText(error) : QString(); }
};

// A thread whose loop is the workers' own; one for the whole test program.
class WorkerLoopThread {
public:
    static QObject& context() { return instance().context_; }

private:
    WorkerLoopThread() {
        if (QAbstractEventDispatcher* dispatcher = createWorkerEventDispatcher())
            thread_.setEventDispatcher(dispatcher);
        thread_.start();
        context_.moveToThread(&thread_);
        // Ended with the application, before the program's statics go: a per-thread cache that
        // code running here made (a network manager, say) is then still there to be freed when
        // the thread finishes, instead of being leaked past a storage already destroyed.
        qAddPostRoutine([] { instance().end(); });
    }
    ~WorkerLoopThread() { end(); }
    static WorkerLoopThread& instance();
    void end() {
        thread_.quit();
        thread_.wait();
    }
    QThread thread_;
    QObject context_;
};

inline WorkerLoopThread& WorkerLoopThread::instance() {
    static WorkerLoopThread loop;
    return loop;
}

namespace road_detail {
template <typename T> struct Shared {
    std::atomic<bool> done{false};
    RoadOutcome<T> outcome;
};

template <typename T> QCoro::Task<void> keep(QCoro::Task<T> task, std::shared_ptr<Shared<T>> shared) {
    try {
        shared->outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        shared->outcome.error = std::current_exception();
    }
    shared->done.store(true, std::memory_order_release);
}
} // namespace road_detail

// Starts make() on `road` and runs the test's loop until the task has ended (or `timeoutMs`).
template <typename T>
RoadOutcome<T> runOnRoad(Road road, std::function<QCoro::Task<T>()> make, int timeoutMs = 20'000) {
    auto shared = std::make_shared<road_detail::Shared<T>>();
    if (road == Road::testThread) {
        road_detail::keep(make(), shared);
    } else {
        QMetaObject::invokeMethod(
            &WorkerLoopThread::context(), [make, shared] { road_detail::keep(make(), shared); },
            Qt::QueuedConnection);
    }
    const bool finished = spinUntil([&] { return shared->done.load(std::memory_order_acquire); }, timeoutMs);
    if (!finished)
        return {};
    RoadOutcome<T> outcome = std::move(shared->outcome);
    outcome.finished = true;
    return outcome;
}

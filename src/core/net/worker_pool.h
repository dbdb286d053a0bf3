#pragma once

// The worker pool: five threads, each with its own event loop, that run every network exchange
// and the sorting of the miners list. A job is a function (plain or coroutine) that captures
// copies of its data; it runs on the next worker in strict turn and its result, error and progress
// values come back as queued calls on the main thread. Jobs of one worker interleave while they
// wait on the network.

#include "core/util/app_exception.h"
#include "core/util/batched_hand_over.h"
#include "core/util/clock.h"
#include "core/util/external_result.h"
#include "core/util/worker_stop.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThread>
#include <any>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

// The caller's receiver of a job's progress values, called on the main thread.
template <typename P> class JobProgress {
public:
    explicit JobProgress(std::function<void(const P&)> onValue) : onValue_(std::move(onValue)) {}
    void deliver(const P& value) {
        if (!disposed_ && !closed_ && onValue_)
            onValue_(value);
    }
    // The job has ended: no more values will come.
    void close() { closed_ = true; }
    bool isClosed() const { return closed_; }
    // The receiver is no longer interested.
    void dispose() { disposed_ = true; }

private:
    std::function<void(const P&)> onValue_;
    bool closed_ = false;
    bool disposed_ = false;
};

// Sends a progress value from inside a job (worker thread) to the main thread.
template <typename P> using ProgressSender = std::function<void(P)>;

namespace worker_pool_detail {
template <typename T> struct TaskResult {
    using type = void;
    static constexpr bool isTask = false;
};
template <typename T> struct TaskResult<QCoro::Task<T>> {
    using type = T;
    static constexpr bool isTask = true;
};

// What a job reports back; all of it is delivered on the main thread in posting order.
struct JobChannel {
    std::function<void(std::any)> result;
    std::function<void(std::exception_ptr)> error;
    std::function<void(std::any)> progress;
};

template <typename R, typename F, typename Sender>
QCoro::Task<void> runCoroutineJob(F job, Sender sender, JobChannel channel) {
    // Counted while it runs: a stopping worker lets its event loop run until the count is 0.
    WorkerStop* notice = WorkerStop::current();
    if (notice)
        notice->jobStarted();
    try {
        // The task is held in a named variable and awaited on its own line: GCC 12 mishandles
        // temporaries that live across a co_await nested inside a larger expression.
        auto task = job(sender);
        if constexpr (std::is_void_v<R>) {
            co_await std::move(task);
            channel.result(std::any());
        } else {
            R value = co_await std::move(task);
            channel.result(std::any(std::move(value)));
        }
    } catch (...) {
        channel.error(std::current_exception());
    }
    if (notice)
        notice->jobEnded();
}
} // namespace worker_pool_detail

class WorkerThread;

class WorkerPool : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultWorkers = 5;
    static constexpr qint64 defaultJobLimitMs = 60'000;
    // While results flow, the main thread takes them every 10 ms, all workers' at once, instead of
    // being woken for each worker's batch (about 1,200 wake-ups a second at 10,000 miners).
    static constexpr int completionCadenceMs = 10;

    struct Options {
        int workers = defaultWorkers;
        qint64 jobLimitMs = defaultJobLimitMs;
        // Times the job limits; null reads the system's time.
        Clock* clock = nullptr;
    };

    WorkerPool() : WorkerPool(Options{}) {}
    explicit WorkerPool(Options options);
    ~WorkerPool() override;

    // Stops every worker and fails every pending job with "Isolate killed".
    void shutdown();

    // Runs `job` on the next worker. `job` takes a ProgressSender<P> (or nothing) and returns a value
    // or a QCoro::Task of one. `limitMs` replaces the ordinary 60-second limit for this job. The job
    // runs whether or not the returned task is awaited. Its result is handed back from the worker
    // thread (or by the deadline timer, or by shutdown()), so the task waits on an ExternalResult.
    template <typename P = std::monostate, typename F>
    auto run(F job, std::shared_ptr<JobProgress<P>> callback = nullptr,
             std::optional<qint64> limitMs = std::nullopt) {
        using Sender = ProgressSender<P>;
        constexpr bool takesSender = std::is_invocable_v<F&, Sender>;
        using Raw = typename std::conditional_t<takesSender, std::invoke_result<F&, Sender>,
                                                std::invoke_result<F&>>::type;
        using Traits = worker_pool_detail::TaskResult<Raw>;
        using R = std::conditional_t<Traits::isTask, typename Traits::type, Raw>;

        ExternalResult<R> result;
        Handlers handlers;
        handlers.isCompleted = [result] { return result.isSet(); };
        handlers.onResult = [result](std::any value) {
            if constexpr (std::is_void_v<R>)
                result.set();
            else
                result.set(std::any_cast<R>(std::move(value)));
        };
        handlers.onError = [result](std::exception_ptr error) { result.fail(std::move(error)); };
        if (callback) {
            handlers.onProgress = [callback](std::any value) { callback->deliver(std::any_cast<P>(value)); };
            handlers.onClose = [callback] { callback->close(); };
        }

        // Runs on the worker thread.
        WorkerJob workerJob = [job = std::move(job)](worker_pool_detail::JobChannel channel) mutable {
            Sender sender = [progress = channel.progress](P value) { progress(std::any(std::move(value))); };
            auto adapted = [&job](Sender s) {
                if constexpr (takesSender)
                    return job(std::move(s));
                else
                    return job();
            };
            if constexpr (Traits::isTask) {
                worker_pool_detail::runCoroutineJob<R>(
                    [job = std::move(job)](Sender s) mutable {
                        if constexpr (takesSender)
                            return job(std::move(s));
                        else
                            return job();
                    },
                    sender, channel);
            } else {
                try {
                    if constexpr (std::is_void_v<R>) {
                        adapted(sender);
                        channel.result(std::any());
                    } else {
                        channel.result(std::any(adapted(sender)));
                    }
                } catch (...) {
                    channel.error(std::current_exception());
                }
            }
        };
        dispatch(std::move(workerJob), std::move(handlers), limitMs.value_or(options_.jobLimitMs));
        // The returned task is the result's one reader.
        return result.takeTask();
    }

    int workerCount() const { return static_cast<int>(workers_.size()); }
    int nextWorkerIndex() const { return nextWorkerIndex_; }
    // Jobs sent and not yet answered, timed out or killed.
    int pendingJobs() const;
    bool isRunning() const { return !workers_.empty(); }

    // The worker index written before the first "-" of a job id.
    static int workerIndexOf(const QString& jobId);
    // A new job id for a worker: its index, "-", then 16 characters from "Y" (89) to "y" (121),
    // drawn again while it names a pending job of that worker.
    QString generateTaskId(int worker) const;

private:
    using WorkerJob = std::function<void(worker_pool_detail::JobChannel)>;
    struct Handlers {
        std::function<bool()> isCompleted;
        std::function<void(std::any)> onResult;
        std::function<void(std::exception_ptr)> onError;
        std::function<void(std::any)> onProgress;
        std::function<void()> onClose;
        std::multimap<qint64, std::pair<int, QString>>::iterator deadline;
    };

    // A result, error or progress value on its way from a worker to the main thread.
    struct Completion {
        QString message; // the job id, with "::callback" for a progress value
        std::any value;
        std::exception_ptr error;
    };

    void dispatch(WorkerJob job, Handlers handlers, qint64 limitMs);
    void handleResult(const QString& message, std::any value);
    void handleError(const QString& jobId, std::exception_ptr error);
    void removeTaskHandlers(int worker, QHash<QString, Handlers>::iterator it);
    void armDeadlineTimer();
    void onDeadlineTimer();

    Clock& clock() const { return Clock::orSystem(options_.clock); }

    Options options_;
    std::vector<WorkerThread*> workers_;
    std::vector<QHash<QString, Handlers>> completers_;
    int nextWorkerIndex_ = 0;
    std::multimap<qint64, std::pair<int, QString>> deadlines_;
    TimerHandle deadlineTimer_;
    qint64 armedDeadline_ = -1;
    // Results, errors and progress values on their way from the workers to the main thread.
    BatchedHandOver<Completion> completions_{
        this,
        [this](Completion completion) {
            if (completion.error)
                handleError(completion.message, std::move(completion.error));
            else
                handleResult(completion.message, std::move(completion.value));
        },
        completionCadenceMs};
};

// One worker thread and the object that receives jobs inside it.
class WorkerThread : public QObject {
    Q_OBJECT
public:
    WorkerThread(int index, QObject* parent = nullptr);
    ~WorkerThread() override;
    const QString& name() const { return name_; }
    // Posts a job to the worker's event loop.
    void addTask(std::function<void()> job);
    // Asks the worker to stop: its network exchanges in flight are ended, and its thread ends once
    // every coroutine job has run to its end.
    void requestStop();
    // Asks the worker to stop and waits for its thread to end, until `deadline` at most (then the
    // thread is stopped with whatever is still suspended).
    void close(QDeadlineTimer deadline = QDeadlineTimer(defaultGraceMs));

    static constexpr int defaultGraceMs = 5'000;

private:
    QString name_;
    // Jobs on their way to the worker's event loop (created once the receiver lives in the thread).
    std::unique_ptr<BatchedHandOver<std::function<void()>>> jobs_;
    QThread thread_;
    bool stopRequested_ = false;
    WorkerStop* context_ = nullptr; // lives in thread_
};

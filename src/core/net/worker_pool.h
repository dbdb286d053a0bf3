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

class PoolJob;

// The error of a job whose time ran out.
inline QString jobTimedOutText() {
    return QStringLiteral("Isolated task timeout reached");
}

// What a job sends from its worker to the main thread: its end (the value it left in the job, or
// its failure) or a progress value. Delivered on the main thread in posting order.
struct JobReport {
    enum class Kind { result, error, progress };
    std::shared_ptr<PoolJob> job;
    Kind kind = Kind::result;
    std::any progress;
    std::exception_ptr error;
};
using JobReports = BatchedHandOver<JobReport>;

// One job from its dispatch to its end: one object carries the caller's function, its value on the
// way back and the caller's result, instead of a function object for each of those steps.
class PoolJob {
public:
    virtual ~PoolJob() = default;
    // Worker thread: runs the job and reports its end through `reports`.
    virtual void run(std::shared_ptr<PoolJob> self) = 0;
    // Main thread.
    virtual bool isCompleted() const = 0;
    virtual void complete() = 0; // hands the value the worker left to the caller
    virtual void fail(std::exception_ptr error) = 0;
    virtual void progress(std::any value) = 0;
    virtual void close() = 0; // no more progress values will come
    // Worker thread: the job's time ran out; its exchanges end (one not started yet never starts).
    void stopOnWorker(WorkerStop& notice) {
        stopRequested = true;
        notice.stopJob(runningAs);
    }

    QString id;
    int worker = 0;
    JobReports* reports = nullptr;
    std::multimap<qint64, PoolJob*>::iterator deadline; // main thread only
    // Worker thread only: what the job's exchanges know it by while it runs (0 before and after).
    quint64 runningAs = 0;
    bool stopRequested = false;
};

// What a job function `F` takes (a ProgressSender<P>, or nothing) and what it gives (a value, or a
// QCoro::Task of one).
template <typename F, typename P> struct JobTraits {
    using Sender = ProgressSender<P>;
    static constexpr bool takesSender = std::is_invocable_v<F&, Sender>;
    using Raw = typename std::conditional_t<takesSender, std::invoke_result<F&, Sender>,
                                            std::invoke_result<F&>>::type;
    static constexpr bool isTask = TaskResult<Raw>::isTask;
    using Result = std::conditional_t<isTask, typename TaskResult<Raw>::type, Raw>;
};

template <typename P, typename F> class TypedJob final : public PoolJob {
    using Traits = JobTraits<F, P>;
    using Sender = typename Traits::Sender;
    using R = typename Traits::Result;
    static constexpr bool takesSender = Traits::takesSender;
    static constexpr bool isTask = Traits::isTask;
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

public:
    TypedJob(F function, std::shared_ptr<JobProgress<P>> callback)
        : function_(std::move(function)), callback_(std::move(callback)) {}

    ExternalResult<R> result;

    void run(std::shared_ptr<PoolJob> self) override {
        if constexpr (takesSender)
            self_ = self;
        if constexpr (isTask) {
            runTask(std::static_pointer_cast<TypedJob>(std::move(self)));
        } else {
            JobReport report{std::move(self), JobReport::Kind::result, {}, nullptr};
            try {
                if constexpr (std::is_void_v<R>)
                    call();
                else
                    value_.emplace(call());
            } catch (...) {
                report.kind = JobReport::Kind::error;
                report.error = std::current_exception();
            }
            end(std::move(report));
        }
    }

    bool isCompleted() const override { return result.isSet(); }
    void complete() override {
        if constexpr (std::is_void_v<R>)
            result.set();
        else
            result.set(std::move(*value_));
    }
    void fail(std::exception_ptr error) override { result.fail(std::move(error)); }
    void progress(std::any value) override {
        if (callback_)
            callback_->deliver(std::any_cast<P>(value));
    }
    void close() override {
        if (callback_)
            callback_->close();
    }

private:
    decltype(auto) call() {
        if constexpr (takesSender) {
            return (*function_)(Sender([job = self_, reports = reports](P value) {
                if (auto held = job.lock())
                    reports->push(
                        {std::move(held), JobReport::Kind::progress, std::any(std::move(value)), nullptr});
            }));
        } else {
            return (*function_)();
        }
    }

    // Worker thread: what the function captured goes on the thread that used it, then the end is
    // reported.
    void end(JobReport report) {
        function_.reset();
        reports->push(std::move(report));
    }

    static QCoro::Task<void> runTask(std::shared_ptr<TypedJob> self) {
        // Counted while it runs: a stopping worker lets its event loop run until the count is 0.
        WorkerStop* notice = WorkerStop::current();
        if (notice)
            notice->jobStarted();
        JobReport report{self, JobReport::Kind::result, {}, nullptr};
        // What the exchanges the job starts know it by: its time running out ends them.
        self->runningAs = WorkerStop::newJob();
        try {
            if (self->stopRequested)
                throw AppException(jobTimedOutText());
            typename Traits::Raw task;
            {
                const WorkerStop::JobScope scope(self->runningAs);
                task = self->call();
            }
            // The task is held in a named variable and awaited on its own line: GCC 12 mishandles
            // temporaries that live across a co_await nested inside a larger expression.
            if constexpr (std::is_void_v<R>) {
                co_await std::move(task);
            } else {
                R value = co_await std::move(task);
                self->value_.emplace(std::move(value));
            }
        } catch (...) {
            report.kind = JobReport::Kind::error;
            report.error = std::current_exception();
        }
        self->runningAs = 0;
        self->end(std::move(report));
        if (notice)
            notice->jobEnded();
    }

    std::optional<F> function_;
    std::shared_ptr<JobProgress<P>> callback_;
    std::weak_ptr<PoolJob> self_; // what a progress value reports from
    // Written by the worker before it reports, read on the main thread after.
    std::optional<Stored> value_;
};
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
        auto typed =
            std::make_shared<worker_pool_detail::TypedJob<P, F>>(std::move(job), std::move(callback));
        auto result = typed->result;
        dispatch(std::move(typed), limitMs.value_or(options_.jobLimitMs));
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
    using PoolJob = worker_pool_detail::PoolJob;
    using JobReport = worker_pool_detail::JobReport;

    void dispatch(std::shared_ptr<PoolJob> job, qint64 limitMs);
    void handleReport(JobReport report);
    void removePending(int worker, QHash<QString, std::shared_ptr<PoolJob>>::iterator it);
    void armDeadlineTimer();
    void onDeadlineTimer();

    Clock& clock() const { return Clock::orSystem(options_.clock); }

    Options options_;
    std::vector<WorkerThread*> workers_;
    std::vector<QHash<QString, std::shared_ptr<PoolJob>>> completers_;
    int nextWorkerIndex_ = 0;
    std::multimap<qint64, PoolJob*> deadlines_;
    TimerHandle deadlineTimer_;
    qint64 armedDeadline_ = -1;
    // Results, errors and progress values on their way from the workers to the main thread.
    worker_pool_detail::JobReports reports_{
        this, [this](JobReport report) { handleReport(std::move(report)); }, completionCadenceMs};
};

// One worker thread and the object that receives jobs inside it.
class WorkerThread : public QObject {
    Q_OBJECT
public:
    WorkerThread(int index, QObject* parent = nullptr);
    ~WorkerThread() override;
    const QString& name() const { return name_; }
    // Posts a job to the worker's event loop.
    void addTask(std::shared_ptr<worker_pool_detail::PoolJob> job);
    // Tells a job on this worker that its time ran out (its exchanges end there).
    void stopJob(std::weak_ptr<worker_pool_detail::PoolJob> job);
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
    std::unique_ptr<BatchedHandOver<std::shared_ptr<worker_pool_detail::PoolJob>>> jobs_;
    QThread thread_;
    bool stopRequested_ = false;
    WorkerStop* context_ = nullptr; // lives in thread_
};

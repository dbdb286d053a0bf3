#pragma once

// Every piece of work over many miners or addresses is a task: one iteration per miner (or
// address), a result or an error per iteration, a progress signal, and an abort.
//
// Iterations are started in index order and run concurrently, but never more than
// maxIterationsInFlight() at once: the next one starts as soon as one ends. Progress, results,
// errors, start and end times still count every iteration. This keeps a scan of a /16 or a
// refresh of thousands of miners from opening tens of thousands of sockets at once.
//
// Tasks live in std::shared_ptr (their running iterations keep them alive) and are made with
// makeTask<T>(...), which lets a task post its processing card once it is fully built.

#include "core/util/app_exception.h"
#include "core/util/clock.h"
#include "core/util/external_result.h"
#include "core/work/tasks/task_abort_exception.h"
#include "core/work/tasks/task_environment.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// The iteration result of a task whose iterations yield nothing of interest.
struct NoValue {};

// How one iteration ended, seen without its types (the composite task reads it).
struct IterationOutcome {
    std::any result;          // the iteration's result when it succeeded
    std::exception_ptr error; // the error when it failed
    bool succeeded() const { return error == nullptr; }
};

// The part of a task that does not depend on its parameter and result types: what the queue,
// the history and the cards work with. A QObject without parent: the shared_ptr owns it.
class AnyTask : public QObject, public std::enable_shared_from_this<AnyTask> {
    Q_OBJECT
public:
    static constexpr int defaultMaxIterationsInFlight = 1024;

    AnyTask(qint64 iterations, int priority, QString name);
    virtual ~AnyTask();
    AnyTask(const AnyTask&) = delete;
    AnyTask& operator=(const AnyTask&) = delete;

    const QString& name() const { return name_; }
    int priority() const { return priority_; }
    qint64 iterations() const { return iterations_; }
    qint64 completedIterations() const { return completedIterations_; }
    const QDateTime& createTime() const { return createTime_; }
    // Breaks ties between tasks created within the same millisecond: lower was created first.
    quint64 creationOrder() const { return creationOrder_; }
    const std::optional<QDateTime>& startTime() const { return startTime_; }
    const std::optional<QDateTime>& endTime() const { return endTime_; }

    // Failed iterations with their errors, in order of completion, less those that ended with a
    // shared error (below) or were not kept (errorCount() counts every failed iteration).
    const std::vector<std::pair<qint64, std::exception_ptr>>& errors() const { return errors_; }
    // The error of a failed iteration, recorded or shared; null when it did not fail or its error
    // was not kept.
    std::exception_ptr errorOf(qint64 iteration) const;
    // Every failed iteration, recorded or not.
    qint64 errorCount() const {
        return static_cast<qint64>(errors_.size()) + sharedErrorCount_ + droppedErrors_;
    }
    // How many iterations ended with the shared error `error`.
    qint64 sharedErrorCount(const std::exception_ptr& error) const;
    // Every kept error with its iteration: the recorded ones in order of completion, then the
    // shared ones in iteration order.
    void forEachError(const std::function<void(qint64, const std::exception_ptr&)>& visit) const;
    // Whether `error` is one this task keeps as a bit per iteration (see isSharedError).
    bool sharesError(const std::exception_ptr& error) const { return isSharedError(error); }
    // The error of an iteration that ran without the parameter it was chained to (one shared object).
    static std::exception_ptr noParameter();
    virtual qint64 resultCount() const = 0;

    // Completed iterations over iterations, from 0.0; progressChanged() on every finished iteration.
    double progress() const { return progress_; }
    // The progress the outside world follows (the notifiable or composite progress where there is
    // one); shownProgressChanged() on every new value.
    double shownProgress() const { return shownProgress_; }

    // Makes start() fail at once with a TaskAbortException and sets endTime. Iterations already
    // running finish in the background and keep counting; no further iteration is started.
    virtual void abort();
    bool isAborted() const { return aborted_; }

    // The error of every iteration a cancelled task never started.
    static inline const QString notSentCancelledText = QStringLiteral("Not sent: cancelled");
    // The operator's cancel: no further iteration starts, the ones running finish, and every one
    // not started is recorded as failed with "Not sent: cancelled". The task then completes
    // normally (its result card and history entry count every miner). Before start(), start()
    // records them all at once. Nothing happens once every iteration has started.
    virtual void cancel();
    bool isCancelled() const { return cancelled_; }

    // Records iteration i, which never ran, as failed with `error`.
    virtual void markNotSent(qint64 i, std::exception_ptr error) = 0;

    // Ends the progress reports: no progress signal goes out afterwards, and disposed() goes out
    // once. Called by the queue after a normal completion.
    virtual void dispose();
    bool isDisposed() const { return disposed_; }

    // The bound on iterations running at once (at least 1).
    int maxIterationsInFlight() const { return maxInFlight_; }
    // A value of 0 or less restores the default.
    void setMaxIterationsInFlight(int limit);
    qint64 iterationsInFlight() const { return inFlight_; }
    qint64 peakIterationsInFlight() const { return peakInFlight_; }

    // Runs iteration i with bookkeeping. Without `chainedParam` the task takes its own parameter
    // for i; with it, the value given (an empty std::any stands for an absent parameter, which
    // fails the iteration). Used by the composite task to drive its sub-tasks.
    virtual QCoro::Task<IterationOutcome> processIterationErased(qint64 i,
                                                                 std::optional<std::any> chainedParam) = 0;

    // Called once by makeTask when the task is held by a shared_ptr: takes its environment (and the
    // creation time from its clock), then lets the task finish its set-up.
    void attach(const TaskEnvironment& environment);
    const TaskEnvironment& environment() const { return environment_; }

Q_SIGNALS:
    void progressChanged(double progress);
    void shownProgressChanged(double progress);
    void disposed();
    // The operator cancelled the task (cancel() went through).
    void cancelled();

protected:
    // Called by attach() once the environment is in place.
    virtual void afterCreate() {}
    Clock& clock() const { return Clock::orSystem(environment_.clock); }

    // Store and announce a progress value; ignored once disposed.
    void setProgress(double value);
    void setShownProgress(double value);
    // Called with every raw progress value before progressChanged() goes out, so the shown
    // progress is up to date for whoever follows the raw one. By default the shown progress is
    // the raw progress.
    virtual void onProgress(double value) { setShownProgress(value); }

    void markIterationStarted();
    // Counts a finished iteration: progress, end time.
    void recordCompletion();
    // Called after every finished iteration has been counted.
    virtual void onIterationRecorded() {}

    // An error that many iterations end with in the normal course (an address without a miner):
    // one object thrown for all of them, kept as one bit per iteration instead of an entry each.
    virtual bool isSharedError(const std::exception_ptr& error) const { return error == noParameter(); }
    // Whether an error that is not shared gets an entry; one not kept is only counted.
    virtual bool keepsError(const std::exception_ptr&) const { return true; }
    // Notes that iteration i failed with `error`: a bit for a shared error, else an entry or a count.
    void recordError(qint64 i, std::exception_ptr error);

    // Lets iterations start, up to the bound; called by start().
    void startPumping();
    // Records what iteration i would have worked on (its address), without running it.
    virtual void noteIterationAddress(qint64) {}
    // Starts iterations up to the bound; called whenever a slot frees up.
    void pumpIterations();
    // Starts iteration i with its own parameter.
    virtual QCoro::Task<IterationOutcome> launchOwnIteration(qint64 i) = 0;

    // Inside the synchronous start of an iterate() call: a handle that keeps this iteration's
    // slot taken for as long as it is held. Lets an iteration whose result is known early (the
    // first probe to answer) still count as in flight while its other work goes on.
    static std::shared_ptr<void> iterationSlotHold();

    std::vector<std::pair<qint64, std::exception_ptr>> errors_;

private:
    void releaseSlot();
    // Records every iteration not started yet as not sent (after a cancel, once started).
    void settleNotStarted();
    // Keeps `slot` taken until the iteration has ended.
    static QCoro::Task<void> holdSlotUntilDone(QCoro::Task<IterationOutcome> iteration,
                                               std::shared_ptr<void> slot);

    struct SharedError {
        std::exception_ptr error;
        std::vector<bool> failed; // by iteration: ended with this error
        qint64 count = 0;
    };
    std::vector<SharedError> sharedErrors_;
    qint64 sharedErrorCount_ = 0;
    qint64 droppedErrors_ = 0;

    TaskEnvironment environment_;
    QString name_;
    int priority_;
    qint64 iterations_;
    qint64 completedIterations_ = 0;
    QDateTime createTime_;
    quint64 creationOrder_;
    std::optional<QDateTime> startTime_;
    std::optional<QDateTime> endTime_;
    bool aborted_ = false;
    bool cancelled_ = false;
    bool disposed_ = false;
    double progress_ = 0.0;
    double shownProgress_ = 0.0;

    int maxInFlight_ = defaultMaxIterationsInFlight;
    qint64 nextIteration_ = 0;
    qint64 inFlight_ = 0;
    qint64 peakInFlight_ = 0;
    bool pumping_ = false;
    bool pumpEnabled_ = false;

protected:
    void setTimes(std::optional<QDateTime> start, std::optional<QDateTime> end) {
        startTime_ = std::move(start);
        endTime_ = std::move(end);
    }
};

// The typed task: TResult is the task's result (void for nothing), TParam the iteration
// parameter and TIterationResult the iteration result.
template <typename TResult, typename TParam, typename TIterationResult> class BaseTask : public AnyTask {
public:
    using ResultType = TResult;
    using ParamType = TParam;
    using IterationResultType = TIterationResult;

    using AnyTask::AnyTask;

    // Runs every iteration and completes with the result built from them, or fails at once with
    // a TaskAbortException when the task is aborted. The first call starts the work; every call
    // waits for the same result.
    virtual QCoro::Task<TResult> start() {
        // The result outlives this task object when the last owner lets go while we wait.
        const ExternalResult<TResult> result = result_;
        if (!started_) {
            started_ = true;
            if (isAborted())
                failAborted();
            if (iterations() == 0) {
                const auto now = clock().now();
                setTimes(now, now);
                finishRun();
            } else {
                startPumping();
            }
        }
        co_return co_await result;
    }

    void abort() override {
        AnyTask::abort();
        if (started_)
            failAborted();
    }

    void markNotSent(qint64 i, std::exception_ptr error) override {
        markIterationStarted();
        noteIterationAddress(i);
        recordError(i, std::move(error));
        recordCompletion();
        if (started_ && completedIterations() == iterations())
            finishRun();
    }

    // The parameter of iteration i; may throw, which fails that iteration.
    virtual TParam getIterationParam(qint64 i) = 0;
    // The work of one iteration.
    virtual QCoro::Task<TIterationResult> iterate(qint64 i, TParam param) = 0;
    // The task's result from the iteration results, in order of completion.
    virtual TResult createResultFromIterations([[maybe_unused]] std::vector<TIterationResult> results) {
        if constexpr (!std::is_void_v<TResult>)
            return TResult{};
    }

    // Runs iteration i with the given parameter; the outcome is also recorded in results/errors.
    QCoro::Task<IterationOutcome> processIteration(qint64 i, TParam param) {
        return runIteration(i, [param]() { return param; });
    }

    QCoro::Task<IterationOutcome> processIterationErased(qint64 i,
                                                         std::optional<std::any> chainedParam) override {
        if (!chainedParam)
            return launchOwnIteration(i);
        return runIteration(i, [value = std::move(*chainedParam)]() -> TParam {
            if (!value.has_value())
                std::rethrow_exception(noParameter());
            return std::any_cast<TParam>(value);
        });
    }

    // Succeeded iterations with their results, in order of completion.
    const std::vector<std::pair<qint64, TIterationResult>>& results() const { return results_; }
    std::optional<TIterationResult> resultOf(qint64 iteration) const {
        for (const auto& [index, value] : results_) {
            if (index == iteration)
                return value;
        }
        return std::nullopt;
    }
    qint64 resultCount() const override { return static_cast<qint64>(results_.size()); }
    bool isStarted() const { return started_; }

protected:
    QCoro::Task<IterationOutcome> launchOwnIteration(qint64 i) override {
        return runIteration(i, [this, i]() { return getIterationParam(i); });
    }

    std::vector<std::pair<qint64, TIterationResult>> results_;

private:
    using ParamSource = std::function<TParam()>;

    QCoro::Task<IterationOutcome> runIteration(qint64 i, ParamSource param) {
        return runIterationBody(std::static_pointer_cast<BaseTask>(shared_from_this()), i, std::move(param));
    }

    static QCoro::Task<IterationOutcome> runIterationBody(std::shared_ptr<BaseTask> self, qint64 i,
                                                          ParamSource param) {
        self->markIterationStarted();
        IterationOutcome outcome;
        try {
            auto work = self->iterate(i, param());
            TIterationResult value = co_await std::move(work);
            outcome.result = std::any(value);
            self->results_.emplace_back(i, std::move(value));
        } catch (...) {
            outcome.error = std::current_exception();
            self->recordError(i, outcome.error);
        }
        self->recordCompletion();
        if (self->started_ && self->completedIterations() == self->iterations())
            self->finishRun();
        co_return outcome;
    }

    void finishRun() {
        try {
            std::vector<TIterationResult> values;
            values.reserve(results_.size());
            for (const auto& entry : results_)
                values.push_back(entry.second);
            if constexpr (std::is_void_v<TResult>) {
                createResultFromIterations(std::move(values));
                result_.set();
            } else {
                result_.set(createResultFromIterations(std::move(values)));
            }
        } catch (...) {
            result_.fail(std::current_exception());
        }
    }

    void failAborted() { result_.fail(TaskAbortException(name())); }

    // Set by the last iteration to end, or failed by abort(): neither is a coroutine of start().
    ExternalResult<TResult> result_;
    bool started_ = false;
};

// Makes a task in `environment` and lets it finish its set-up (such as posting its processing card).
template <typename T, typename... Args>
std::shared_ptr<T> makeTask(const TaskEnvironment& environment, Args&&... args) {
    auto task = std::make_shared<T>(std::forward<Args>(args)...);
    task->attach(environment);
    return task;
}

#include "core/work/tasks/base_task.h"

#include "core/util/per_thread.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<quint64> nextCreationOrder{0};

// Frees an iteration's slot when the last holder lets go of it.
struct SlotToken {
    std::weak_ptr<AnyTask> task;
    std::function<void(AnyTask&)> release;
    ~SlotToken() {
        if (auto owner = task.lock())
            release(*owner);
    }
};

// The slot of the iteration this thread is launching, for the iteration to hold on to.
std::shared_ptr<void>& currentSlot() {
    static PerThread<std::shared_ptr<void>> slots;
    return slots.local();
}
} // namespace

QCoro::Task<void> AnyTask::holdSlotUntilDone(QCoro::Task<IterationOutcome> iteration,
                                             [[maybe_unused]] std::shared_ptr<void> slot) {
    // An iteration reports its failure in its outcome; it does not throw.
    co_await std::move(iteration);
}

AnyTask::AnyTask(qint64 iterations, int priority, QString name)
    : name_(std::move(name)), priority_(priority), iterations_(std::max<qint64>(0, iterations)),
      creationOrder_(nextCreationOrder++) {}

void AnyTask::attach(const TaskEnvironment& environment) {
    environment_ = environment;
    createTime_ = clock().now();
    afterCreate();
}

AnyTask::~AnyTask() = default;

std::exception_ptr AnyTask::errorOf(qint64 iteration) const {
    for (const auto& [index, error] : errors_) {
        if (index == iteration)
            return error;
    }
    const auto i = static_cast<std::size_t>(iteration);
    for (const auto& shared : sharedErrors_) {
        if (iteration >= 0 && i < shared.failed.size() && shared.failed[i])
            return shared.error;
    }
    return nullptr;
}

std::exception_ptr AnyTask::noParameter() {
    static const std::exception_ptr error =
        std::make_exception_ptr(AppException(QStringLiteral("No parameter for this iteration")));
    return error;
}

qint64 AnyTask::sharedErrorCount(const std::exception_ptr& error) const {
    for (const auto& shared : sharedErrors_) {
        if (shared.error == error)
            return shared.count;
    }
    return 0;
}

void AnyTask::forEachError(const std::function<void(qint64, const std::exception_ptr&)>& visit) const {
    for (const auto& [index, error] : errors_)
        visit(index, error);
    for (const auto& shared : sharedErrors_) {
        for (std::size_t i = 0; i < shared.failed.size(); ++i) {
            if (shared.failed[i])
                visit(static_cast<qint64>(i), shared.error);
        }
    }
}

void AnyTask::recordError(qint64 i, std::exception_ptr error) {
    if (i >= 0 && isSharedError(error)) {
        auto it = std::find_if(sharedErrors_.begin(), sharedErrors_.end(),
                               [&error](const SharedError& entry) { return entry.error == error; });
        if (it == sharedErrors_.end()) {
            sharedErrors_.push_back({error, {}, 0});
            it = std::prev(sharedErrors_.end());
        }
        // Grown on demand: a chained step runs the iterations of the task before it, not its own.
        const auto index = static_cast<std::size_t>(i);
        if (index >= it->failed.size())
            it->failed.resize(std::max(index + 1, static_cast<std::size_t>(iterations_)), false);
        if (!it->failed[index]) {
            it->failed[index] = true;
            ++it->count;
            ++sharedErrorCount_;
            return;
        }
    }
    if (keepsError(error))
        errors_.emplace_back(i, std::move(error));
    else
        ++droppedErrors_;
}

void AnyTask::abort() {
    aborted_ = true;
    endTime_ = clock().now();
}

void AnyTask::cancel() {
    if (cancelled_ || aborted_)
        return;
    cancelled_ = true;
    // Whoever shows the task hears of it before the task may complete below.
    Q_EMIT cancelled();
    settleNotStarted();
}

void AnyTask::settleNotStarted() {
    if (!pumpEnabled_ || !cancelled_)
        return;
    // Each record may complete the task, and whoever waits on it may let go of it.
    const auto keepAlive = weak_from_this().lock();
    while (nextIteration_ < iterations_) {
        const qint64 i = nextIteration_++;
        markNotSent(i, std::make_exception_ptr(AppException(notSentCancelledText)));
    }
}

void AnyTask::dispose() {
    if (disposed_)
        return;
    disposed_ = true;
    // A listener may drop the last owner of the task.
    const auto keepAlive = weak_from_this().lock();
    Q_EMIT disposed();
}

void AnyTask::setProgress(double value) {
    if (disposed_)
        return;
    const auto keepAlive = weak_from_this().lock();
    progress_ = value;
    onProgress(value);
    Q_EMIT progressChanged(value);
}

void AnyTask::setShownProgress(double value) {
    if (disposed_)
        return;
    const auto keepAlive = weak_from_this().lock();
    shownProgress_ = value;
    Q_EMIT shownProgressChanged(value);
}

void AnyTask::setMaxIterationsInFlight(int limit) {
    maxInFlight_ = limit > 0 ? limit : defaultMaxIterationsInFlight;
    pumpIterations();
}

void AnyTask::markIterationStarted() {
    if (!startTime_)
        startTime_ = clock().now();
}

void AnyTask::recordCompletion() {
    ++completedIterations_;
    // The end time is in place before the last value goes out, so whoever follows the progress
    // (the processing card) sees a finished task with it.
    if (completedIterations_ >= iterations_)
        endTime_ = clock().now();
    if (iterations_ != 0)
        setProgress(static_cast<double>(completedIterations_) / static_cast<double>(iterations_));
    onIterationRecorded();
}

std::shared_ptr<void> AnyTask::iterationSlotHold() {
    return currentSlot();
}

void AnyTask::releaseSlot() {
    --inFlight_;
    pumpIterations();
}

void AnyTask::startPumping() {
    pumpEnabled_ = true;
    pumpIterations();
    settleNotStarted();
}

void AnyTask::pumpIterations() {
    // An iteration that ends synchronously frees its slot while we are still in this loop; the
    // loop picks the slot up instead of recursing once per iteration.
    if (pumping_ || !pumpEnabled_)
        return;
    pumping_ = true;
    while (!aborted_ && !cancelled_ && nextIteration_ < iterations_ && inFlight_ < maxInFlight_) {
        const qint64 i = nextIteration_++;
        ++inFlight_;
        peakInFlight_ = std::max(peakInFlight_, inFlight_);
        auto token = std::make_shared<SlotToken>();
        token->task = weak_from_this();
        token->release = [](AnyTask& owner) { owner.releaseSlot(); };
        std::shared_ptr<void> slot = token;
        token.reset();
        std::shared_ptr<void>& current = currentSlot();
        auto saved = std::exchange(current, slot);
        auto done = launchOwnIteration(i);
        current = std::move(saved);
        holdSlotUntilDone(std::move(done), slot);
        slot.reset();
    }
    pumping_ = false;
}

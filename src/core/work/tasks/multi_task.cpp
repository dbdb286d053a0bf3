#include "core/work/tasks/multi_task.h"

#include "core/work/tasks/base_notifiable_task.h"

#include <QStringList>
#include <algorithm>

// The base initialisers read the parameter before it is moved into tasks_, and they run before the
// empty check below, so the static helpers must accept an empty list. chaining_ takes its size
// from tasks_, which must stay declared first.
MultiTask::MultiTask(std::vector<std::shared_ptr<AnyTask>> tasks, QList<int> chainTaskIndexes)
    : BaseTask(firstIterations(tasks), firstPriority(tasks), joinNames(tasks)), tasks_(std::move(tasks)),
      chaining_(tasks_.size(), false) {
    if (tasks_.empty())
        throw InvalidArgumentException(QStringLiteral("A composite task needs at least one task"));
    for (int index : chainTaskIndexes) {
        if (index < 0 || static_cast<std::size_t>(index) >= tasks_.size())
            throw InvalidArgumentException(QStringLiteral("No sub-task at index ") + QString::number(index));
        chaining_[static_cast<std::size_t>(index)] = true;
    }
    for (const auto& task : tasks_)
        connect(task.get(), &AnyTask::shownProgressChanged, this, [this] { recomputeProgress(); });
    // Sub-tasks may have progressed before they were put together.
    recomputeProgress();
}

MultiTask::~MultiTask() = default;

QString MultiTask::joinNames(const std::vector<std::shared_ptr<AnyTask>>& tasks) {
    QStringList names;
    for (const auto& task : tasks)
        names.append(task->name());
    return names.join(QStringLiteral(", "));
}

int MultiTask::firstPriority(const std::vector<std::shared_ptr<AnyTask>>& tasks) {
    return tasks.empty() ? 0 : tasks.front()->priority();
}

qint64 MultiTask::firstIterations(const std::vector<std::shared_ptr<AnyTask>>& tasks) {
    return tasks.empty() ? 0 : tasks.front()->iterations();
}

void MultiTask::recomputeProgress() {
    if (tasks_.empty())
        return;
    // Three sub-tasks with a first count of 10 give a divisor of 30, so 12 finished iterations
    // show 0.4. The cap at 1.0 covers later sub-tasks that have more iterations than the first.
    const qint64 divisor = static_cast<qint64>(tasks_.size()) * tasks_.front()->iterations();
    if (divisor == 0)
        return;
    qint64 done = 0;
    for (const auto& task : tasks_)
        done += task->completedIterations();
    setShownProgress(std::min(1.0, static_cast<double>(done) / static_cast<double>(divisor)));
}

QCoro::Task<NoValue> MultiTask::iterate(qint64 i, NoValue) {
    // The iteration body that calls us holds the task alive until we return.
    std::optional<std::any> previous;
    std::exception_ptr firstError;
    for (std::size_t k = 0; k < tasks_.size(); ++k) {
        std::optional<std::any> chained;
        // An unchained sub-task gets nullopt; a chained one with no earlier result, being first or
        // following a failure, gets an empty std::any instead.
        if (chaining_[k])
            chained = previous.value_or(std::any{});
        auto iteration = tasks_[k]->processIterationErased(i, std::move(chained));
        const IterationOutcome outcome = co_await std::move(iteration);
        if (outcome.error) {
            if (!firstError)
                firstError = outcome.error;
            // Drops the older result, so a chained step never receives a value from before the
            // failed one.
            previous.reset();
        } else {
            previous = outcome.result;
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
    co_return NoValue{};
}

bool MultiTask::isSharedError(const std::exception_ptr& error) const {
    // The iteration fails with its sub-task's error: shared there, shared here.
    return std::any_of(tasks_.begin(), tasks_.end(),
                       [&error](const auto& task) { return task->sharesError(error); }) ||
           BaseTask::isSharedError(error);
}

bool MultiTask::isCommand() const {
    const auto* first = dynamic_cast<const BaseNotifiableTask*>(tasks_.front().get());
    return first && !first->quiet();
}

QCoro::Task<void> MultiTask::start() {
    const bool firstStart = !isStarted();
    auto base = BaseTask::start();
    if (!firstStart || !isCommand()) {
        co_await std::move(base);
        co_return;
    }
    const auto self = std::static_pointer_cast<MultiTask>(shared_from_this());
    co_await std::move(base);
    postTaskResultCard(self->environment().notifications, self->name(), self->iterations(),
                       self->resultCount(), self->errorCount());
}

void MultiTask::cancel() {
    // Marks the sub-tasks first: their history entries tell they were cancelled.
    for (const auto& task : tasks_)
        task->cancel();
    BaseTask::cancel();
}

void MultiTask::markNotSent(qint64 i, std::exception_ptr error) {
    for (const auto& task : tasks_)
        task->markNotSent(i, error);
    BaseTask::markNotSent(i, std::move(error));
}

void MultiTask::abort() {
    for (const auto& task : tasks_) {
        if (!task->isAborted())
            task->abort();
    }
    BaseTask::abort();
}

void MultiTask::dispose() {
    for (const auto& task : tasks_) {
        task->dispose();
        // Stops a sub-task that outlives the composite from triggering further recounts.
        disconnect(task.get(), nullptr, this, nullptr);
    }
    BaseTask::dispose();
}

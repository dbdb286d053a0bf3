#pragma once

#include "core/work/tasks/base_task.h"

#include <QList>

// Runs several tasks iteration by iteration: iteration i of the composite runs iteration i of
// every sub-task in order. A chained sub-task takes the previous sub-task's result of the same
// iteration as its parameter. The first error of an iteration fails the composite iteration;
// later sub-tasks still run. Its name is the sub-tasks' names joined by ", ", its iterations and
// priority are the first sub-task's. Sub-tasks are driven only through their iterations: their
// own start never runs, so they post no result card; a composite command (its first sub-task is a
// command the operator sees) posts one result card of its own, over its iterations: a miner counts
// as failed when any of its steps failed. Its shown progress counts the sub-tasks' finished
// iterations together.
class MultiTask : public BaseTask<void, NoValue, NoValue> {
public:
    explicit MultiTask(std::vector<std::shared_ptr<AnyTask>> tasks, QList<int> chainTaskIndexes = {});
    ~MultiTask() override;

    const std::vector<std::shared_ptr<AnyTask>>& tasks() const { return tasks_; }
    bool isChained(int index) const { return chaining_.at(static_cast<std::size_t>(index)); }

    NoValue getIterationParam(qint64) override { return {}; }
    QCoro::Task<NoValue> iterate(qint64 i, NoValue) override;
    QCoro::Task<void> start() override;

    // Whether the composite is a command the operator gave (it then posts a result card).
    bool isCommand() const;

    // Aborting the composite also ends its sub-tasks, so their cards and history rows close.
    void abort() override;
    // A cancelled composite finishes the miners under way through all their steps; every step of
    // every miner not started is recorded as not sent.
    void cancel() override;
    void markNotSent(qint64 i, std::exception_ptr error) override;
    void dispose() override;

protected:
    bool isSharedError(const std::exception_ptr& error) const override;
    void onIterationRecorded() override { recomputeProgress(); }
    // The raw progress of the composite is not what it shows.
    void onProgress(double) override {}

private:
    static QString joinNames(const std::vector<std::shared_ptr<AnyTask>>& tasks);
    static int firstPriority(const std::vector<std::shared_ptr<AnyTask>>& tasks);
    static qint64 firstIterations(const std::vector<std::shared_ptr<AnyTask>>& tasks);
    void recomputeProgress();

    std::vector<std::shared_ptr<AnyTask>> tasks_;
    std::vector<bool> chaining_;
};

// Whether the task is a TTask; for a composite, whether its first sub-task is one.
template <typename TTask> bool isTaskOfType(const AnyTask& task) {
    if constexpr (std::is_base_of_v<TTask, AnyTask>) {
        return true;
    } else {
        if (const auto* multi = dynamic_cast<const MultiTask*>(&task)) {
            if (multi->tasks().empty())
                return false;
            return dynamic_cast<const TTask*>(multi->tasks().front().get()) != nullptr;
        }
        return dynamic_cast<const TTask*>(&task) != nullptr;
    }
}

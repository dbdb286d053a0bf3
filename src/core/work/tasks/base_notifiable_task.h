#pragma once

#include "core/work/tasks/base_miners_task.h"

#include <QList>
#include <QPair>
#include <map>

class TaskProcessingNotification;

// A miner task that the operator sees: unless quiet, it posts a processing card when it is made
// (if it has work) and a result card when it completes normally, and it enters the history.
// A quiet task has priority 0, any other 10.
class BaseNotifiableTask : public BaseMinersTask<void, MinerPtr> {
public:
    static constexpr int quietPriority = 0;
    static constexpr int commandPriority = 10;

    BaseNotifiableTask(MinersMap miners, bool quiet, QString name, bool detailed = false);
    ~BaseNotifiableTask() override;

    bool quiet() const { return quiet_; }
    bool detailed() const { return detailed_; }

    QCoro::Task<void> start() override;

    // Partial progress of iteration i, 0 … 1; overrides the plain progress for the cards (the
    // shown progress follows the plain one until iterations report partial progress).
    void setIterationProgress(qint64 i, double fraction);
    const std::map<qint64, double>& iterationProgress() const { return iterationProgress_; }
    // The iterations under way (fraction neither exactly 0 nor exactly 1) with a known address,
    // as address and fraction, in iteration order.
    QList<QPair<QString, double>> iterationsProgress() const;

    void postResultNotification();
    void afterCreate() override;

protected:
    void onProgress(double value) override;

private:
    void recomputeNotifiableProgress();

    bool quiet_;
    bool detailed_;
    std::map<qint64, double> iterationProgress_;
    std::weak_ptr<TaskProcessingNotification> processingCard_;
};

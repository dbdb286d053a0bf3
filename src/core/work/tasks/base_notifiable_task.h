#pragma once

#include "core/work/tasks/base_miners_task.h"

#include <QList>
#include <QPair>
#include <map>

class NotificationService;
class TaskProcessingNotification;

// Posts the result card of a command over `iterations` miners: success without errors, otherwise
// success, warning or error by the share of failed miners. A click on it opens the task history.
void postTaskResultCard(NotificationService* cards, const QString& name, qint64 iterations, qint64 successes,
                        qint64 errors);

// While alive, marks the miner as busy with `text` (a running command holds it); no text, no mark.
class MinerHold {
public:
    MinerHold(MinerPtr miner, std::optional<QString> text);
    ~MinerHold();
    MinerHold(const MinerHold&) = delete;
    MinerHold& operator=(const MinerHold&) = delete;

private:
    MinerPtr miner_;
    std::optional<QString> text_;
};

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

    // What the miners of a running iteration show in the fleet table ("updating firmware…");
    // absent for work that does not hold them (quiet work).
    virtual std::optional<QString> busyText() const { return std::nullopt; }
    // One line on what the task sent, kept in its history entry (the firmware archive and its
    // SHA-256, say); absent for most tasks.
    virtual std::optional<QString> details() const { return std::nullopt; }

protected:
    void onProgress(double value) override;

private:
    void recomputeNotifiableProgress();

    bool quiet_;
    bool detailed_;
    std::map<qint64, double> iterationProgress_;
    std::weak_ptr<TaskProcessingNotification> processingCard_;
};

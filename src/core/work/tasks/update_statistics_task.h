#pragma once

#include "core/work/tasks/base_miners_task.h"

// Refreshes the readings of every known miner in place (the miner objects the polling service
// holds). Background work: priority 0, no cards, no history.
class UpdateStatisticsTask : public BaseMinersTask<void, MinerPtr> {
public:
    static inline const QString taskName = QStringLiteral("Update statistics");

    explicit UpdateStatisticsTask(MinersMap miners) : BaseMinersTask(std::move(miners), taskName, 0) {}

    QCoro::Task<MinerPtr> iterate(qint64 i, MinerPtr miner) override;
};

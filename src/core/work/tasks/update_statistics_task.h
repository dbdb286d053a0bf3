#pragma once

#include "core/util/clock.h"
#include "core/util/external_result.h"
#include "core/work/tasks/base_miners_task.h"

#include <optional>
#include <vector>

// Refreshes the readings of every known miner in place (the miner objects the polling service
// holds). Background work: priority 0, no cards, no history.
//
// A miner whose refresh from an earlier pass still runs is not asked again: the pass waits on that
// refresh (one connection per device, however slow it is). With a pass limit the pass ends that
// long after it started whatever its slowest miners still owe: each miner still waited on counts
// the pass as missed, as a refresh without an answer does, and what its refresh brings later is
// that of the next pass to wait on it (or counts no further miss when none does). Miners not
// started by then (the bound on iterations in flight) are not asked in this pass.
class UpdateStatisticsTask : public BaseMinersTask<void, MinerPtr> {
public:
    static inline const QString taskName = QStringLiteral("Update statistics");

    explicit UpdateStatisticsTask(MinersMap miners, std::optional<qint64> passLimitMs = std::nullopt)
        : BaseMinersTask(std::move(miners), taskName, 0), passLimitMs_(passLimitMs) {}

    QCoro::Task<void> start() override;
    QCoro::Task<MinerPtr> iterate(qint64 i, MinerPtr miner) override;

protected:
    void onIterationRecorded() override;

private:
    void endPass();

    std::optional<qint64> passLimitMs_;
    TimerHandle passTimer_;
    // The iterations' waits: true when the miner's refresh ended, false when the pass did first.
    std::vector<ExternalResult<bool>> waiting_;
};

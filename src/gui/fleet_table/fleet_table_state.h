#pragma once

// The state holder of the fleet table. Every new map of miners from discovery and polling is
// copied into snapshots on the main thread, filtered and sorted in the worker pool with the
// search and comparator the operator chose, summed up, and published. A result that comes back after a newer
// one was published is dropped: it would show an older list.

#include "core/miners/fleet_totals.h"
#include "core/miners/miner_comparators.h"
#include "core/miners/miner_filter.h"
#include "gui/fleet_table/miner_snapshot.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <optional>

class Clock;
class WorkerPool;
class BaseNotifiableTask;

struct SortedFleet {
    // The miners the filter keeps, in display order (snapshots of the live miners).
    QList<MinerSnapshotPtr> miners;
    // Every miner of the fleet, shown or not, in no particular order.
    QList<MinerSnapshotPtr> fleet;
    // The filter in force.
    MinerFilter filter;
    // The order in force.
    const MinerComparator* comparator = &MinerComparators::ipAscComparator;
    // For each field (by MinerFieldEnum), the longest display texts of the list: lets the table
    // size its columns without measuring every row.
    QList<QStringList> widestTexts;
    // What the shown miners add up to, overall and per model.
    FleetTotals totals;

    SortedFleet with(std::optional<QList<MinerSnapshotPtr>> miners,
                     const MinerComparator* comparator = nullptr) const;
};

class FleetTableState : public QObject {
    Q_OBJECT
public:
    // Sorts in `pool`; without one (or while it is not running) on the calling thread.
    explicit FleetTableState(WorkerPool* pool = nullptr, QObject* parent = nullptr);
    ~FleetTableState() override;

    const SortedFleet& state() const { return state_; }

    // A new set of miners (discovery and polling's callback).
    void setMinersList(const MinersMap& miners);
    // A new order (the table's header).
    void setComparator(const MinerComparator& comparator);
    // The finished tasks (the task queue's history): each miner's last recorded error is shown
    // from the next list on.
    void noteTaskHistory(const QList<std::shared_ptr<BaseNotifiableTask>>& history);
    // Times "Last answer"; null reads the system's time.
    void setClock(Clock* clock) { clock_ = clock; }

    // A new search or quick filter; the list is filtered in the ordering job.
    void setFilter(const MinerFilter& filter);
    const MinerFilter& filter() const { return requestedFilter_; }

    // The live miner behind a row; null once it has left the fleet.
    MinerPtr liveMiner(const QString& ip) const { return live_.value(ip); }
    // The unlocked live miners of the published list, in display order.
    QList<MinerPtr> unlockedMiners() const;
    bool hasUnlockedMiners() const;

    // Orderings submitted and results published (for tests and measurements).
    quint64 submittedOrderings() const { return nextGeneration_; }
    quint64 publishedGeneration() const { return publishedGeneration_; }
    quint64 droppedResults() const { return droppedResults_; }

Q_SIGNALS:
    void stateChanged(const SortedFleet& state);

private:
    // `earlier`: the last refresh's snapshots, whose texts the new ones may take over.
    void order(SortedFleet next, QList<MinerSnapshotPtr> earlier = {});
    void publish(quint64 generation, SortedFleet next);

    QPointer<WorkerPool> pool_;
    SortedFleet state_;
    MinersMap live_;
    // The newest list and order asked for: an ordering always carries both, so the newest result
    // never lacks a change made while an older job was running.
    QList<MinerSnapshotPtr> requestedMiners_;
    const MinerComparator* requestedComparator_ = &MinerComparators::ipAscComparator;
    MinerFilter requestedFilter_;
    Clock* clock_ = nullptr;
    // When each miner was last seen answering (the clock's milliseconds), and its last error.
    QHash<QString, qint64> lastAnswerMs_;
    QHash<QString, QString> lastErrors_;
    quint64 nextGeneration_ = 0;
    quint64 publishedGeneration_ = 0;
    quint64 droppedResults_ = 0;
};

// The longest texts of each field over a list (by character count), a few per field.
QList<QStringList> widestFieldTexts(const QList<MinerSnapshotPtr>& miners);
// The totals of a list of snapshots.
FleetTotals totalsOf(const QList<MinerSnapshotPtr>& miners);

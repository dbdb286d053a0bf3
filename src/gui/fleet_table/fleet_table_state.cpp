#include "gui/fleet_table/fleet_table_state.h"

#include "core/net/worker_pool.h"
#include "core/util/clock.h"
#include "core/work/tasks/base_notifiable_task.h"

#include <algorithm>
#include <functional>

namespace {
// Several candidates are kept per field because character count only approximates width: in a
// proportional font a shorter text can be drawn wider than a longer one.
constexpr int widestKept = 3;
using MinerReadingsRef = const MinerReadings& (*)(const MinerSnapshotPtr&);

struct Ordered {
    QList<MinerSnapshotPtr> miners;
    QList<QStringList> widestTexts;
    FleetTotals totals;
};

void noteOrderingFailed(std::exception_ptr error) {
    qDebug("Miners ordering failed: %s", qPrintable(errorText(error)));
}

MinerReadingsRef readingsOf = [](const MinerSnapshotPtr& miner) -> const MinerReadings& {
    return miner->readings();
};

// Formats the texts of a refresh's snapshots, each from its miner's snapshot in `earlier` (the last
// refresh's list). Both lists are in the address order of the fleet's map.
void formatTextsFromEarlier(const QList<MinerSnapshotPtr>& fleet, const QList<MinerSnapshotPtr>& earlier) {
    auto before = earlier.cbegin();
    for (const MinerSnapshotPtr& snapshot : fleet) {
        while (before != earlier.cend() && (*before)->ip() < snapshot->ip())
            ++before;
        if (before != earlier.cend() && (*before)->ip() == snapshot->ip())
            snapshot->formatTextsFrom(**before);
    }
}

// Filters, sorts and sums up: the work of one ordering, on whatever thread runs it. Column widths
// are measured over the whole fleet so that they hold still while the operator types a search.
Ordered arrange(const QList<MinerSnapshotPtr>& fleet, const MinerComparator* comparator,
                const MinerFilter& filter, const QList<MinerSnapshotPtr>& earlier) {
    formatTextsFromEarlier(fleet, earlier);
    Ordered result;
    result.miners = filteredMiners(fleet, filter, readingsOf);
    std::stable_sort(result.miners.begin(), result.miners.end(),
                     [comparator](const MinerSnapshotPtr& a, const MinerSnapshotPtr& b) {
                         return (*comparator)(a->readings(), b->readings()) < 0;
                     });
    result.widestTexts = widestFieldTexts(fleet);
    result.totals = totalsOf(result.miners);
    return result;
}

// Parameters are taken by value so that they live in the coroutine's frame after order() has
// returned. Success and failure both reach publish, so a failed ordering still yields a list.
QCoro::Task<void> publishWhenOrdered(QCoro::Task<Ordered> ordering, SortedFleet next,
                                     std::function<void(SortedFleet)> publish) {
    try {
        Ordered ordered = co_await std::move(ordering);
        next.miners = std::move(ordered.miners);
        next.widestTexts = std::move(ordered.widestTexts);
        next.totals = std::move(ordered.totals);
    } catch (...) {
        // The list still shows, unfiltered, in the order discovery and polling keeps it.
        next.miners = next.fleet;
        noteOrderingFailed(std::current_exception());
    }
    publish(std::move(next));
}
} // namespace

// Keeps, per field, a list sorted by falling length, with the lengths in a parallel list. With
// lengths 9, 7, 7 kept, a new text of 8 goes in at index 1 and the last 7 drops out, leaving 9, 8,
// 7. The result has one entry per field even when there are no miners.
QList<QStringList> widestFieldTexts(const QList<MinerSnapshotPtr>& miners) {
    QList<QStringList> widest(MinerField::count);
    std::array<QList<int>, MinerField::count> lengths;
    for (const auto& miner : miners) {
        for (int f = 0; f < MinerField::count; ++f) {
            const QString& text = miner->text(static_cast<MinerFieldEnum>(f));
            auto& kept = widest[f];
            auto& keptLengths = lengths[f];
            const int length = static_cast<int>(text.size());
            // Once the list is full, a text no longer than the shortest kept one cannot improve
            // it; this also skips the search for duplicates for most rows of a settled list.
            if (keptLengths.size() == widestKept && length <= keptLengths.last())
                continue;
            // Without this, one value repeated across many miners would take all the places.
            if (kept.contains(text))
                continue;
            int at = 0;
            while (at < keptLengths.size() && keptLengths[at] >= length)
                ++at;
            kept.insert(at, text);
            keptLengths.insert(at, length);
            if (kept.size() > widestKept) {
                kept.removeLast();
                keptLengths.removeLast();
            }
        }
    }
    return widest;
}

FleetTotals totalsOf(const QList<MinerSnapshotPtr>& miners) {
    return FleetTotals::of(
        miners, [](const MinerSnapshotPtr& miner) -> const MinerReadings& { return miner->readings(); });
}

// An argument left out (no list, or a null comparator) keeps the present value, while an empty
// list does replace the miners. The fleet, filter, widths and totals are copied as they are;
// order() resets them.
SortedFleet SortedFleet::with(std::optional<QList<MinerSnapshotPtr>> newMiners,
                              const MinerComparator* newComparator) const {
    SortedFleet next = *this;
    if (newMiners)
        next.miners = std::move(*newMiners);
    if (newComparator)
        next.comparator = newComparator;
    return next;
}

FleetTableState::FleetTableState(WorkerPool* pool, QObject* parent) : QObject(parent), pool_(pool) {}

FleetTableState::~FleetTableState() = default;

void FleetTableState::setMinersList(const MinersMap& miners) {
    live_ = miners;
    const qint64 now = Clock::orSystem(clock_).nowMs();
    QHash<QString, qint64> lastAnswer;
    lastAnswer.reserve(miners.size());
    QList<MinerSnapshotPtr> snapshots;
    snapshots.reserve(miners.size());
    for (const auto& miner : miners) {
        if (!miner)
            continue;
        MinerReadings readings = miner->readings();
        if (readings.notRespondingCount == 0)
            lastAnswer.insert(readings.ip, now);
        else if (const auto seen = lastAnswerMs_.constFind(readings.ip); seen != lastAnswerMs_.constEnd())
            lastAnswer.insert(readings.ip, *seen);
        if (const auto seen = lastAnswer.constFind(readings.ip); seen != lastAnswer.constEnd())
            readings.sinceLastAnswer = std::chrono::milliseconds(now - *seen);
        if (const auto error = lastErrors_.constFind(readings.ip); error != lastErrors_.constEnd())
            readings.lastError = *error;
        snapshots.append(std::make_shared<MinerSnapshot>(std::move(readings)));
    }
    // Miners that left the fleet are forgotten.
    lastAnswerMs_ = std::move(lastAnswer);
    // The ordering job formats the new snapshots' texts from the last list's.
    QList<MinerSnapshotPtr> earlier = std::exchange(requestedMiners_, snapshots);
    order(state_.with(std::move(snapshots), requestedComparator_), std::move(earlier));
}

void FleetTableState::setComparator(const MinerComparator& comparator) {
    // The address is kept and also handed to jobs, so the comparator must outlive both.
    requestedComparator_ = &comparator;
    order(state_.with(requestedMiners_, &comparator));
}

void FleetTableState::noteTaskHistory(const QList<std::shared_ptr<BaseNotifiableTask>>& history) {
    QHash<QString, QString> errors;
    for (const auto& task : history) {
        if (!task)
            continue;
        task->forEachError([&errors, &task](qint64 iteration, const std::exception_ptr& error) {
            if (const auto ip = task->getIpByIteration(iteration))
                errors.insert(*ip, errorText(error));
        });
    }
    lastErrors_ = std::move(errors);
}

void FleetTableState::setFilter(const MinerFilter& filter) {
    if (filter == requestedFilter_)
        return;
    // Must be set before order(), which reads the filter from here and not from its argument.
    requestedFilter_ = filter;
    order(state_.with(requestedMiners_, requestedComparator_));
}

void FleetTableState::order(SortedFleet next, QList<MinerSnapshotPtr> earlier) {
    const quint64 generation = ++nextGeneration_;
    // Worked out again for the new list, by the job or at publishing.
    next.widestTexts.clear();
    next.totals = {};
    next.filter = requestedFilter_;
    next.fleet = next.miners;
    WorkerPool* pool = pool_.data();
    if (!pool || !pool->isRunning()) {
        Ordered ordered = arrange(next.fleet, next.comparator, next.filter, earlier);
        next.miners = std::move(ordered.miners);
        next.widestTexts = std::move(ordered.widestTexts);
        next.totals = std::move(ordered.totals);
        publish(generation, std::move(next));
        return;
    }
    // The job owns copies: the lists of snapshots (values only), a comparator that is a
    // program-wide constant and the filter's values.
    auto ordering =
        pool->run([fleet = next.fleet, comparator = next.comparator, filter = next.filter,
                   earlier = std::move(earlier)] { return arrange(fleet, comparator, filter, earlier); });
    QPointer<FleetTableState> self = this;
    publishWhenOrdered(std::move(ordering), std::move(next), [self, generation](SortedFleet ordered) {
        if (self)
            self->publish(generation, std::move(ordered));
    });
}

void FleetTableState::publish(quint64 generation, SortedFleet next) {
    if (generation < publishedGeneration_) {
        ++droppedResults_;
        return;
    }
    if (next.widestTexts.isEmpty()) {
        // Ordered here, or the ordering job failed.
        next.widestTexts = widestFieldTexts(next.miners);
        next.totals = totalsOf(next.miners);
    }
    publishedGeneration_ = generation;
    SortedFleet previous = std::exchange(state_, std::move(next));
    Q_EMIT stateChanged(state_);
    // The table has let go of the previous lists. On a big farm their snapshots are thousands of
    // records of texts: they are freed on a worker, not between two frames of the window.
    if (WorkerPool* pool = pool_.data(); pool && pool->isRunning())
        pool->run([miners = std::move(previous.miners), fleet = std::move(previous.fleet)] {});
}

QList<MinerPtr> FleetTableState::unlockedMiners() const {
    QList<MinerPtr> unlocked;
    for (const auto& snapshot : state_.miners) {
        const MinerPtr miner = live_.value(snapshot->ip());
        if (miner && miner->readings().unlocked)
            unlocked.append(miner);
    }
    return unlocked;
}

bool FleetTableState::hasUnlockedMiners() const {
    return std::any_of(state_.miners.cbegin(), state_.miners.cend(),
                       [this](const MinerSnapshotPtr& snapshot) {
                           const MinerPtr miner = live_.value(snapshot->ip());
                           return miner && miner->readings().unlocked;
                       });
}

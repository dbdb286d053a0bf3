#include "core/work/fleet.h"

#include "core/net/miner_ip.h"
#include "core/protocol/firmware/antminer_config_dto.h"
#include "core/util/app_exception.h"
#include "core/work/tasks/address_sequence.h"
#include "core/work/tasks/task_abort_exception.h"

#include <QDebug>
#include <algorithm>
#include <memory>

namespace {
// Carries an error inside a task, so that callers meet it at co_await like a failure of the work
// itself. The co_return is never reached, but it is what makes this function a coroutine.
QCoro::Task<void> failed(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return;
}

void noteFailure(const char* what, std::exception_ptr error) {
    qDebug().noquote() << what << errorText(error);
}

// Kept out of the coroutine: GCC 12 miscompiles string literals inside coroutine bodies.
void notePollingFailed(std::exception_ptr error) {
    noteFailure("Polling iteration failed:", std::move(error));
}

// Settles `ended` when `work` ends; a failure leaves the polling loop's diagnostic line.
QCoro::Task<void> settleWhenDone(QCoro::Task<void> work, ExternalResult<void> ended) {
    try {
        co_await std::move(work);
    } catch (...) {
        notePollingFailed(std::current_exception());
    }
    // Reached after success and failure alike; otherwise a failed scan would keep its waiter until
    // the deadline.
    ended.set();
}

// For work nobody waits on: a failure leaves a diagnostic line.
QCoro::Task<void> reportFailure(QCoro::Task<void> work, const char* what) {
    // The caller may drop the returned task, so no exception may leave this coroutine: nobody
    // would see it. `what` is read only after the wait and must still be valid then, as a string
    // literal is.
    try {
        co_await std::move(work);
    } catch (...) {
        noteFailure(what, std::current_exception());
    }
}
} // namespace

Fleet::Fleet(TaskQueue* queue, QObject* parent)
    : QObject(parent), queue_(queue), clock_(Clock::orSystem(queue ? queue->environment().clock : nullptr)) {}

Fleet::~Fleet() {
    // Only the waiting timer needs cancelling: an iteration still in progress finds its guarded
    // pointer null and ends without planning another.
    if (updateTimer_)
        updateTimer_->cancel();
}

// --- Polling loop ---

void Fleet::startPeriodicalUpdates(int reviewRangeEvery, qint64 updatePeriodMs) {
    // Zero would make the remainder in runUpdateIteration() a division by zero.
    if (reviewRangeEvery < 1)
        throw InvalidArgumentException(QStringLiteral("reviewRangeEvery must be at least 1"));
    // Lifts an earlier shutdown(), without which planNextUpdate() would plan nothing. Iteration 0
    // is divisible by any interval, so polling opens with a discovery turn.
    shutDown_ = false;
    runUpdateIteration(0, reviewRangeEvery, updatePeriodMs);
}

void Fleet::stopPeriodicalUpdates() {
    if (updateTimer_)
        updateTimer_->cancel();
    updateTimer_.reset();
}

void Fleet::shutdown() {
    // Cancelling the timer is not enough when an iteration is still awaiting its work: it ends in
    // planNextUpdate(), and this flag keeps it from setting a new timer.
    shutDown_ = true;
    stopPeriodicalUpdates();
}

void Fleet::runUpdateIteration(int iteration, int reviewRangeEvery, qint64 updatePeriodMs) {
    const qint64 startedAt = clock_.nowMs();
    bool discovery = iteration % reviewRangeEvery == 0;
    if (discovery) {
        iteration = 1; // the next is number 2, so a discovery comes every (reviewRangeEvery - 1) iterations
        // A scan still under way is not started over (it would never end on a large block): this
        // turn refreshes instead.
        discovery = !discoveryRunning();
    }
    Q_EMIT iterationStarted(discovery);
    QCoro::Task<void> work;
    if (discovery) {
        // Waited for one period at most: a longer scan goes on beside the refreshes that follow.
        work = untilDoneOrAfter(discoverMiners(), updatePeriodMs);
    } else {
        // One period at most: the miners still owing their answer then count this pass as missed,
        // and the next pass starts on time.
        work = withQueue([this, updatePeriodMs](TaskQueue& queue) {
            return ignoreAbortException(queue.updateSummary(minersByIp_, updatePeriodMs));
        });
    }
    afterUpdateIteration(this, std::move(work), iteration, reviewRangeEvery, updatePeriodMs, startedAt);
}

QCoro::Task<void> Fleet::afterUpdateIteration(QPointer<Fleet> self, QCoro::Task<void> work, int iteration,
                                              int reviewRangeEvery, qint64 updatePeriodMs, qint64 startedAt) {
    try {
        co_await std::move(work);
    } catch (...) {
        notePollingFailed(std::current_exception());
    }
    // The fleet may have been destroyed during the wait, so no member is touched before this
    // check.
    if (!self)
        co_return;
    // Filtering comes before the announcement, so that listeners get the map without the dropped
    // miners.
    self->filterNotRespondingMiners();
    self->notify();
    // The period runs from start to start: with 10,000 ms, work that took 3000 ms leaves a delay
    // of 7000 ms, and work that took 12,000 ms leaves none.
    const qint64 elapsed = self->clock_.nowMs() - startedAt;
    self->planNextUpdate(iteration + 1, reviewRangeEvery, updatePeriodMs,
                         std::max<qint64>(0, updatePeriodMs - elapsed));
}

QCoro::Task<void> Fleet::untilDoneOrAfter(QCoro::Task<void> work, qint64 ms) {
    ExternalResult<void> ended;
    // No context object: the timer only settles the result, and the loop checks for the fleet.
    const TimerHandle deadline =
        clock_.singleShot(std::max<qint64>(0, ms), nullptr, [ended] { ended.set(); });
    // The deadline releases the wait but does not cancel the work, which goes on inside
    // settleWhenDone(). A failure is logged there too, so this coroutine ends normally either way.
    settleWhenDone(std::move(work), ended);
    co_await ended;
    deadline->cancel();
}

QCoro::Task<void> Fleet::countDiscovery(QPointer<Fleet> self, QCoro::Task<void> scan) {
    // Runs before the first wait, while the fleet surely exists. A count rather than a flag,
    // because a clean scan can start while an older scan is still under way.
    ++self->discoveriesRunning_;
    std::exception_ptr error;
    try {
        co_await std::move(scan);
    } catch (...) {
        // Held back until the count is lowered, so that a failed scan does not stay counted as
        // running.
        error = std::current_exception();
    }
    if (self)
        --self->discoveriesRunning_;
    if (error)
        std::rethrow_exception(error);
}

void Fleet::planNextUpdate(int iteration, int reviewRangeEvery, qint64 updatePeriodMs, qint64 delayMs) {
    if (shutDown_)
        return;
    // A newer plan replaces the older one, so two chains merge into one.
    if (updateTimer_)
        updateTimer_->cancel();
    updateTimer_ = clock_.singleShot(delayMs, this, [this, iteration, reviewRangeEvery, updatePeriodMs] {
        // Cleared before the iteration runs: if its work ends at once, the call below already
        // stores the next timer, which a later reset would throw away.
        updateTimer_.reset();
        runUpdateIteration(iteration, reviewRangeEvery, updatePeriodMs);
    });
}

void Fleet::filterNotRespondingMiners() {
    // A miner a running command holds (rebooting, flashing) is silent on purpose: it stays until
    // the command lets it go.
    minersByIp_.removeIf([](const auto& entry) {
        // The limit itself is still tolerated: a miner goes only when its count exceeds
        // maxNotResponding.
        return entry.value()->notRespondingCount() > maxNotResponding && !entry.value()->busy();
    });
}

void Fleet::notify() {
    Q_EMIT minersChanged(minersByIp_);
}

// --- Discovery ---

namespace {
bool covers(const AddressSequence& addresses, qint64 intCode) {
    return std::any_of(
        addresses.ranges().begin(), addresses.ranges().end(), [intCode](const IpSequence& range) {
            // Both ends belong to the range; an empty range is ruled out before its codes are
            // compared.
            return !range.isEmpty() && intCode >= range.firstCode() && intCode <= range.lastCode();
        });
}

// A clean scan starts over, except for the miners a running command holds inside the ranges still
// scanned: they stay as they are (the command is working on these very objects) until it lets
// them go.
void keepOnlyHeldMiners(MinersMap& miners, const AddressSequence& addresses) {
    miners.removeIf([&addresses](const auto& entry) {
        return !entry.value()->busy() || !covers(addresses, entry.value()->intCode());
    });
}
} // namespace

QCoro::Task<void> Fleet::discoverMiners(bool cleanCache) {
    // Raised before the number is copied, so this scan matches its own generation and older ones
    // no longer do. A scan begun at 4 finds 5 when it reports, and its result is discarded.
    if (cleanCache)
        ++cleanScans_;
    const quint64 generation = cleanScans_;
    QStringList enabled;
    for (const auto& [range, info] : ipRanges_) {
        if (info.checked)
            enabled.append(range);
    }
    AddressSequence addresses;
    try {
        addresses = AddressSequence::fromRangeTexts(enabled);
    } catch (...) {
        // Unreadable ranges leave nothing to scan: a clean scan then empties the whole map, held
        // miners included, while an ordinary one leaves it as it was.
        if (cleanCache) {
            minersByIp_.clear();
            Q_EMIT minersChanged(minersByIp_);
        }
        return failed(std::current_exception());
    }
    if (cleanCache) {
        // Trimmed before the scan is queued, so the queue is handed only the miners that are kept.
        keepOnlyHeldMiners(minersByIp_, addresses);
        Q_EMIT minersChanged(minersByIp_);
    }
    QPointer<Fleet> self(this);
    return countDiscovery(
        self, withQueue([&](TaskQueue& queue) {
            // The enclosing lambda runs before withQueue() returns and may capture by reference.
            // The callback below can run long after this function has returned, so it holds copies
            // and a guarded pointer.
            return ignoreAbortException<MinersMap>(
                queue.discoverMiners(addresses, minersByIp_,
                                     cleanCache ? cleanDiscoveryPriority : backgroundPriority),
                [self, cleanCache, addresses, generation](const MinersMap& found) {
                    // A scan that started over since (a range change, "Clean cache") has the say: what
                    // this one found may lie outside the ranges now scanned.
                    if (!self || self->cleanScans_ != generation)
                        return;
                    // Trimmed a second time because the map and the busy states may have changed
                    // during the scan: a miner released since then stays only if the scan found
                    // it.
                    if (cleanCache)
                        keepOnlyHeldMiners(self->minersByIp_, addresses);
                    for (auto it = found.begin(); it != found.end(); ++it) {
                        const MinerPtr held = self->minersByIp_.value(it.key());
                        // A busy miner keeps its present object, as replacing it would part the
                        // map from the object the command works on. Others are replaced by what
                        // was found. An ordinary scan removes nobody; silent miners leave through
                        // filterNotRespondingMiners().
                        if (!held || !held->busy())
                            self->minersByIp_.insert(it.key(), it.value());
                    }
                    self->notify();
                });
        }));
}

void Fleet::setIpRanges(const IpRangeMap& ranges) {
    // Equal sizes, with every new range found among the old ones, mean the same set of ranges.
    // Beyond that only the checked flag is compared.
    bool changed = ranges.size() != ipRanges_.size();
    for (auto it = ranges.begin(); !changed && it != ranges.end(); ++it) {
        const IpRangeInfo* old = ipRanges_.find(it->first);
        changed = !old || old->checked != it->second.checked;
    }
    if (!changed)
        return;
    // Stored before the scan starts, since discoverMiners() reads the ranges from this member.
    ipRanges_ = ranges;
    reportFailure(discoverMiners(true), "Discovery after a range change failed:");
}

// --- Commands ---

MinersMap Fleet::getMinersByIps(const QStringList& addresses) const {
    // An empty list means the whole fleet, so a command given no addresses acts on every known
    // miner. Addresses not in the map are skipped without an error.
    if (addresses.isEmpty())
        return minersByIp_;
    const QSet<QString> wanted(addresses.begin(), addresses.end());
    MinersMap result;
    for (auto it = minersByIp_.begin(); it != minersByIp_.end(); ++it) {
        if (wanted.contains(it.key()))
            result.insert(it.key(), it.value());
    }
    return result;
}

QCoro::Task<void> Fleet::unlockMiners(std::optional<QString> apiKey, std::optional<QString> password,
                                      bool skipUnlocked) {
    QPointer<Fleet> self(this);
    // The credentials are remembered for the miners found later inside the ranges scanned now.
    QStringList enabled;
    for (const auto& [range, info] : ipRanges_) {
        if (info.checked)
            enabled.append(range);
    }
    return withQueue([&](TaskQueue& queue) {
        return notifyAfterUnlock(self, queue.unlock(minersByIp_, std::move(apiKey), std::move(password),
                                                    false, skipUnlocked, UnlockGrant::rangesOf(enabled)));
    });
}

QCoro::Task<void> Fleet::command(const QStringList& addresses, MinerCommand command) {
    return withQueue([&](TaskQueue& queue) {
        return ignoreAbortException(queue.command(getMinersByIps(addresses), std::move(command)));
    });
}

QCoro::Task<void> Fleet::cloneSettings(AntminerInputConfigDto settings) {
    // Takes no address list: the settings go to the queue with the whole map.
    return withQueue([&](TaskQueue& queue) {
        return ignoreAbortException(queue.cloneSettings(minersByIp_, std::move(settings)));
    });
}

// --- Helpers ---

QCoro::Task<void> Fleet::withQueue(const std::function<QCoro::Task<void>(TaskQueue&)>& enter) {
    if (!queue_)
        return failed(std::make_exception_ptr(StateException(QStringLiteral("The task queue is gone"))));
    try {
        // Called once, right here. `enter` must be a plain function that returns a task, not a
        // coroutine: its captured references are valid only during this call.
        return enter(*queue_);
    } catch (...) {
        return failed(std::current_exception());
    }
}

QCoro::Task<void> Fleet::ignoreAbortException(QCoro::Task<void> task) {
    try {
        // Only an abort counts as a normal end; any other exception passes through to the awaiting
        // caller.
        co_await std::move(task);
    } catch (const TaskAbortException&) {
        noteAbortIgnored();
    }
}

QCoro::Task<void> Fleet::notifyAfterUnlock(QPointer<Fleet> self, QCoro::Task<void> unlocked) {
    bool aborted = false;
    try {
        // An error other than an abort leaves from here, so the map is not announced in that case
        // either.
        co_await std::move(unlocked);
    } catch (const TaskAbortException&) {
        noteAbortIgnored();
        aborted = true;
    }
    // The miners' locks changed: the map goes out again (not after an abort).
    if (!aborted && self)
        self->notify();
}

void Fleet::noteAbortIgnored() {
    // The literal stays in a plain function, out of the coroutines that call it, as in
    // notePollingFailed().
    qDebug("Task aborted. Ignoring");
}

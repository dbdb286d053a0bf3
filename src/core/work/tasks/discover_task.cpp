#include "core/work/tasks/discover_task.h"

std::vector<Discoverer> MinerProbes::list() const {
    std::vector<Discoverer> out;
    if (cgminer)
        out.push_back(cgminer);
    if (firmware)
        out.push_back(firmware);
    return out;
}

DiscoverTask::DiscoverTask(std::vector<Discoverer> discoverers, AddressSequence addresses,
                           MinersMap knownMiners, int priority)
    : BaseTask(static_cast<qint64>(addresses.size()), priority, taskName),
      discoverers_(std::move(discoverers)), addresses_(std::move(addresses)),
      knownMiners_(std::move(knownMiners)) {}

std::exception_ptr DiscoverTask::minerNotFound() {
    static const std::exception_ptr error =
        std::make_exception_ptr(AppException(QStringLiteral("Miner not found")));
    return error;
}

QString DiscoverTask::getIterationParam(qint64 i) {
    return addresses_.at(static_cast<quint64>(i)).ip();
}

QCoro::Task<MinerPtr> DiscoverTask::iterate(qint64, QString address) {
    // The iteration's result is the first miner to answer, but the other probe keeps its socket
    // until it ends; holding the slot until then keeps the bound on open sockets true.
    std::shared_ptr<void> hold = iterationSlotHold();
    const MinerPtr existing = knownMiners_.value(address);

    std::vector<Pending<std::optional<MinerPtr>>> answers;
    answers.reserve(discoverers_.size());
    for (std::size_t j = 0; j < discoverers_.size(); ++j) {
        Pending<std::optional<MinerPtr>> answer;
        answers.push_back(answer);
        auto run = [discoverer = discoverers_[j], address, existing, answer, hold]() {
            Pending<MinerPtr> probe;
            try {
                probe = toPending(discoverer(address, existing));
            } catch (...) {
                answer.tryCompleteError(std::current_exception());
                return;
            }
            probe.onDone([probe, answer, hold] {
                if (probe.hasError())
                    answer.tryCompleteError(probe.error());
                else if (probe.value())
                    answer.tryComplete(std::optional<MinerPtr>(probe.value()));
                else
                    answer.tryComplete(std::optional<MinerPtr>());
            });
        };
        if (j == 0)
            run();
        else
            startLater(static_cast<qint64>(j) * probeStaggerMs, std::move(run),
                       [answer] { answer.tryComplete(std::optional<MinerPtr>()); });
    }
    hold.reset();
    if (answers.empty())
        std::rethrow_exception(minerNotFound());

    const std::optional<MinerPtr> found = co_await anyNonNull(answers);
    if (!found || !*found)
        std::rethrow_exception(minerNotFound());
    co_return *found;
}

void DiscoverTask::abort() {
    BaseTask::abort();
    auto dropped = std::exchange(delayedStarts_, {});
    armedForMs_ = -1;
    for (auto& entry : dropped)
        entry.drop();
}

void DiscoverTask::startLater(qint64 delayMs, std::function<void()> start, std::function<void()> drop) {
    if (isAborted()) {
        drop();
        return;
    }
    const qint64 due = clock().nowMs() + delayMs;
    // Keeps the queue in due order also should different delays ever be mixed.
    auto at = delayedStarts_.end();
    while (at != delayedStarts_.begin() && std::prev(at)->dueMs > due)
        --at;
    delayedStarts_.insert(at, DelayedStart{due, std::move(start), std::move(drop)});
    const qint64 slice =
        (delayedStarts_.front().dueMs + staggerSliceMs - 1) / staggerSliceMs * staggerSliceMs;
    if (armedForMs_ >= 0 && armedForMs_ <= slice)
        return;
    armedForMs_ = slice;
    std::weak_ptr<AnyTask> weak = weak_from_this();
    clock().singleShot(slice - clock().nowMs(), nullptr, [weak, slice] {
        auto self = std::static_pointer_cast<DiscoverTask>(weak.lock());
        if (!self || self->armedForMs_ != slice)
            return;
        self->armedForMs_ = -1;
        self->runDueStarts();
    });
}

void DiscoverTask::runDueStarts() {
    const qint64 now = clock().nowMs();
    std::vector<std::function<void()>> due;
    while (!delayedStarts_.empty() && delayedStarts_.front().dueMs <= now) {
        due.push_back(std::move(delayedStarts_.front().start));
        delayedStarts_.pop_front();
    }
    // Re-arm before starting: a start may finish an iteration and launch the next at once.
    if (!delayedStarts_.empty()) {
        auto next = std::move(delayedStarts_.front());
        delayedStarts_.pop_front();
        startLater(next.dueMs - now, std::move(next.start), std::move(next.drop));
    }
    for (auto& start : due)
        start();
}

MinersMap DiscoverTask::createResultFromIterations(std::vector<MinerPtr> miners) {
    MinersMap out;
    for (const auto& miner : miners)
        out.insert(miner->ip(), miner);
    return out;
}

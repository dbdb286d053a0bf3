#include "core/work/tasks/discover_task.h"

MinerProbes MinerProbes::of(std::vector<Discoverer> fakes) {
    MinerProbes probes;
    for (std::size_t i = 0; i < fakes.size(); ++i)
        probes.probes.push_back({QString::number(i), std::move(fakes[i])});
    return probes;
}

Discoverer* MinerProbes::probeOf(QStringView driver) {
    for (auto& entry : probes)
        if (entry.driver == driver)
            return &entry.probe;
    return nullptr;
}

std::vector<Discoverer> MinerProbes::list() const {
    std::vector<Discoverer> out;
    for (const auto& entry : probes)
        if (entry.probe)
            out.push_back(entry.probe);
    return out;
}

ProbeSetMaker MinerProbes::maker() const {
    if (perAddress)
        return perAddress;
    return [probes = list()] { return probes; };
}

DiscoverTask::DiscoverTask(std::vector<Discoverer> discoverers, AddressSequence addresses,
                           MinersMap knownMiners, int priority)
    : DiscoverTask([discoverers = std::move(discoverers)] { return discoverers; }, std::move(addresses),
                   std::move(knownMiners), priority) {}

DiscoverTask::DiscoverTask(ProbeSetMaker probes, AddressSequence addresses, MinersMap knownMiners,
                           int priority)
    : BaseTask(static_cast<qint64>(addresses.size()), priority, taskName), probes_(std::move(probes)),
      addresses_(std::move(addresses)), knownMiners_(std::move(knownMiners)) {}

std::exception_ptr DiscoverTask::minerNotFound() {
    static const std::exception_ptr error =
        std::make_exception_ptr(AppException(QStringLiteral("Miner not found")));
    return error;
}

QString DiscoverTask::getIterationParam(qint64 i) {
    return addresses_.at(static_cast<quint64>(i)).ip();
}

namespace {
// The probes of one address racing for the first miner. The first miner found wins; an error that
// comes before any miner fails the iteration; absent only when every probe found none. The
// probes run side by side and each ends on its own, so the winner is handed over from outside.
struct ProbeRace {
    ExternalResult<std::optional<MinerPtr>> first;
    std::size_t answered = 0;
    std::size_t total = 0;

    void answer(const MinerPtr& miner) {
        ++answered;
        if (miner)
            first.set(std::optional<MinerPtr>(miner));
        else if (answered == total)
            first.set(std::optional<MinerPtr>());
    }
};

QCoro::Task<void> runProbe(QCoro::Task<MinerPtr> probe, std::shared_ptr<ProbeRace> race,
                           [[maybe_unused]] std::shared_ptr<void> hold) {
    try {
        const MinerPtr miner = co_await std::move(probe);
        race->answer(miner);
    } catch (...) {
        race->first.fail(std::current_exception());
    }
}
} // namespace

QCoro::Task<MinerPtr> DiscoverTask::iterate(qint64, QString address) {
    // The iteration's result is the first miner to answer, but the other probe keeps its socket
    // until it ends; holding the slot until then keeps the bound on open sockets true.
    std::shared_ptr<void> hold = iterationSlotHold();
    const MinerPtr existing = knownMiners_.value(address);

    const ProbeSet discoverers = probes_();
    auto race = std::make_shared<ProbeRace>();
    race->total = discoverers.size();
    for (std::size_t j = 0; j < discoverers.size(); ++j) {
        auto run = [discoverer = discoverers[j], address, existing, race, hold]() {
            QCoro::Task<MinerPtr> probe;
            try {
                probe = discoverer(address, existing);
            } catch (...) {
                race->first.fail(std::current_exception());
                return;
            }
            runProbe(std::move(probe), race, hold);
        };
        if (j == 0)
            run();
        else
            startLater(static_cast<qint64>(j) * probeStaggerMs, std::move(run),
                       [race] { race->answer(nullptr); });
    }
    hold.reset();
    if (discoverers.empty())
        std::rethrow_exception(minerNotFound());

    const auto first = race->first;
    const std::optional<MinerPtr> found = co_await first;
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

#pragma once

#include "core/miners/base_miner.h"
#include "core/miners/miner_clients.h"
#include "core/work/tasks/address_sequence.h"
#include "core/work/tasks/base_task.h"

#include <deque>
#include <functional>
#include <vector>

// One way of finding a miner at an address: given the address and the miner already known
// there (or nullptr), yields the miner found (a known one of its own kind refreshed, a new one)
// or nullptr. Never called with a known miner's address by another kind's result in mind: each
// kind returns nullptr for a known miner of the other kind.
using Discoverer = std::function<QCoro::Task<MinerPtr>(QString ip, MinerPtr existing)>;

// The probes of one address, in start order.
using ProbeSet = std::vector<Discoverer>;
// Makes the probes of one address afresh, so that the two may share what both would read there.
using ProbeSetMaker = std::function<ProbeSet()>;

// The probe of one registered driver (or of a fake in its place).
struct DriverProbe {
    QString driver;
    Discoverer probe;
};

// The probes of a discovery, one per registered driver, in the order they start (the cgminer API
// at once, the firmware HTTP API 300 ms later). Injectable so that tests and benchmarks can probe
// with fakes.
struct MinerProbes {
    std::vector<DriverProbe> probes;
    // Set by `over`: the probes of one address made together. A device may answer two drivers (a
    // firmware miner's cgminer type names an Antminer, so the cgminer driver hands it over to the
    // firmware one); made together, the probes make each driver's read of the address once:
    // whichever asks first starts it, the other gets the same miner. Unset (fakes), every address
    // gets `probes` as they are; whoever replaces one of them after `over` clears this too.
    ProbeSetMaker perAddress{};

    // The probes of the drivers registered in `clients`.
    static MinerProbes over(MinerClientsPtr clients);
    // Fakes in start order, named by place ("0", "1", …).
    static MinerProbes of(std::vector<Discoverer> fakes);
    // The probe of the named driver; nullptr when there is none.
    Discoverer* probeOf(QStringView driver);
    // The present probes in start order.
    std::vector<Discoverer> list() const;
    // What a discovery probes each address with: `perAddress`, else `list()` for every address.
    ProbeSetMaker maker() const;
};

// Probes a sequence of addresses for miners. Iteration i probes the i-th address; its result is
// the miner found, and an address without a miner fails with "Miner not found". The result maps
// each found miner's address to the miner. Most addresses of a scan hold no miner: those are
// counted (a bit each), not kept as an entry each, and of the other errors only the first
// maxKeptErrors are kept, so a scan of a /8 needs little more memory than a scan of a /24.
class DiscoverTask : public BaseTask<MinersMap, QString, MinerPtr> {
public:
    static inline const QString taskName = QStringLiteral("Discover Miners");
    // Delay between the start of one probe and the next at the same address.
    static constexpr qint64 probeStaggerMs = 300;
    // Delayed probes due within the same slice of this many milliseconds start together, on one
    // timer: a scan then wakes the event loop a few hundred times, not once per address.
    static constexpr qint64 staggerSliceMs = 10;
    // Errors other than "Miner not found" kept with their address; later ones are only counted.
    static constexpr std::size_t maxKeptErrors = 1000;

    DiscoverTask(std::vector<Discoverer> discoverers, AddressSequence addresses, MinersMap knownMiners,
                 int priority);
    // Probes every address with a set of probes made for it.
    DiscoverTask(ProbeSetMaker probes, AddressSequence addresses, MinersMap knownMiners, int priority);

    const AddressSequence& addresses() const { return addresses_; }
    const MinersMap& knownMiners() const { return knownMiners_; }

    QString getIterationParam(qint64 i) override;
    QCoro::Task<MinerPtr> iterate(qint64 i, QString address) override;
    MinersMap createResultFromIterations(std::vector<MinerPtr> miners) override;
    // Probes not yet started are dropped: their iterations end with what the started probes found.
    void abort() override;

    // The error of every address without a miner (one shared object: a scan records many).
    static std::exception_ptr minerNotFound();
    // The addresses that answered nothing so far.
    qint64 notFoundCount() const { return sharedErrorCount(minerNotFound()); }

protected:
    bool isSharedError(const std::exception_ptr& error) const override {
        return error == minerNotFound() || BaseTask::isSharedError(error);
    }
    bool keepsError(const std::exception_ptr&) const override { return errors_.size() < maxKeptErrors; }

private:
    // Runs `start` after `delayMs`, or `drop` instead when the task is aborted first.
    void startLater(qint64 delayMs, std::function<void()> start, std::function<void()> drop);
    void runDueStarts();

    struct DelayedStart {
        qint64 dueMs;
        std::function<void()> start;
        std::function<void()> drop;
    };
    std::deque<DelayedStart> delayedStarts_; // in due order: every delay is the same per probe
    qint64 armedForMs_ = -1;

    ProbeSetMaker probes_;
    AddressSequence addresses_;
    MinersMap knownMiners_;
};

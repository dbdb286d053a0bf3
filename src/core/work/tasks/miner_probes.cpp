#include "core/miners/miner_clients.h"
#include "core/util/external_result.h"
#include "core/work/tasks/discover_task.h"

namespace {
// One driver's read of one new device at an address, made once for every probe of that address
// that asks for it (the driver's own probe, another driver's hand-over): the first to ask starts
// it, and all get the same miner, or the same failure.
class SharedDriverRead {
public:
    QCoro::Task<MinerPtr> get(const std::function<QCoro::Task<MinerPtr>()>& start) {
        if (!result_) {
            result_.emplace();
            settle(start(), *result_);
        }
        return result_->task();
    }

private:
    static QCoro::Task<void> settle(QCoro::Task<MinerPtr> read, ExternalResult<MinerPtr> result) {
        try {
            MinerPtr miner = co_await std::move(read);
            result.set(std::move(miner));
        } catch (...) {
            result.fail(std::current_exception());
        }
    }

    std::optional<ExternalResult<MinerPtr>> result_; // once started
};

// The reads of one address, by the drivers' places.
struct AddressReads {
    MinerClientsPtr clients;
    std::vector<SharedDriverRead> reads;

    QCoro::Task<MinerPtr> readNew(std::size_t driver, QString ip, HandOver handOver) {
        const MinerClientsPtr owner = clients;
        return reads[driver].get([owner, driver, ip, handOver] {
            return owner->drivers.list()[driver].probe(owner, ip, nullptr, handOver);
        });
    }
};

// A hand-over made through the address's shared reads; the driver handed to is asked with no
// hand-over of its own, so two drivers never wait on each other.
QCoro::Task<std::optional<MinerPtr>> sharedHandOver(std::shared_ptr<AddressReads> reads, QString from,
                                                    QString ip, QString model) {
    const auto targets = reads->clients->drivers.handOverTargets(from, model);
    if (!targets)
        co_return std::nullopt;
    for (const std::size_t target : *targets) {
        MinerPtr miner;
        try {
            miner = co_await reads->readNew(target, ip, {});
        } catch (...) {
            // A failed driver is as good as a silent one: the next is asked.
        }
        if (miner)
            co_return miner;
    }
    co_return MinerPtr();
}
} // namespace

MinerProbes MinerProbes::over(MinerClientsPtr clients) {
    MinerProbes probes;
    for (const MinerDriver& driver : clients->drivers.list()) {
        if (!driver.probe)
            continue;
        probes.probes.push_back(
            {driver.name, [clients, probe = driver.probe, name = driver.name](QString ip, MinerPtr existing) {
                 HandOver handOver = MinerClients::handOverAt(clients, name, ip);
                 return probe(clients, std::move(ip), std::move(existing), std::move(handOver));
             }});
    }
    probes.perAddress = [clients]() -> ProbeSet {
        auto reads = std::make_shared<AddressReads>();
        reads->clients = clients;
        const auto& drivers = clients->drivers.list();
        reads->reads.resize(drivers.size());
        ProbeSet set;
        for (std::size_t i = 0; i < drivers.size(); ++i) {
            if (!drivers[i].probe)
                continue;
            set.push_back([reads, i](QString ip, MinerPtr existing) -> QCoro::Task<MinerPtr> {
                const MinerDriver& driver = reads->clients->drivers.list()[i];
                HandOver handOver = [reads, from = driver.name, ip](QString model) {
                    return sharedHandOver(reads, from, ip, std::move(model));
                };
                // A known miner is refreshed by its own driver's probe: nothing to share.
                if (existing)
                    return driver.probe(reads->clients, std::move(ip), std::move(existing),
                                        std::move(handOver));
                return reads->readNew(i, std::move(ip), std::move(handOver));
            });
        }
        return set;
    };
    return probes;
}

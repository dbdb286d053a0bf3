#include "core/miners/antminer.h"
#include "core/miners/cgminer.h"
#include "core/util/external_result.h"
#include "core/work/tasks/discover_task.h"

namespace {
// The firmware read of one address (info, then summary and status), made once for both probes of
// that address: the first to ask starts it, and both get the same miner, or the same failure.
class SharedFirmwareRead {
public:
    QCoro::Task<MinerPtr> get(std::function<QCoro::Task<MinerPtr>()> start) {
        if (!started_) {
            started_ = true;
            settle(start(), result_);
        }
        return result_.task();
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

    bool started_ = false;
    ExternalResult<MinerPtr> result_;
};
} // namespace

MinerProbes MinerProbes::over(MinerClientsPtr clients) {
    MinerProbes probes;
    probes.cgminer = [clients](QString ip, MinerPtr existing) {
        return Cgminer::discoverMiner(clients, std::move(ip), std::move(existing));
    };
    probes.firmware = [clients](QString ip, MinerPtr existing) {
        return Antminer::discoverMiner(clients, std::move(ip), std::move(existing));
    };
    probes.perAddress = [clients]() -> ProbeSet {
        auto read = std::make_shared<SharedFirmwareRead>();
        Discoverer cgminer = [clients, read](QString ip, MinerPtr existing) {
            // Only a device not known yet is read over HTTP from here: a known one is refreshed by
            // the probe of its own kind.
            MinerClients::AntminerProbe reprobe;
            if (clients->antminerProbe) {
                reprobe = [read](MinerClientsPtr owner, QString address, CgminerStatsDto stats) {
                    return read->get([owner, address, stats = std::move(stats)] {
                        return owner->antminerProbe(owner, address, stats);
                    });
                };
            }
            return Cgminer::discoverMiner(clients, std::move(ip), std::move(existing), std::move(reprobe));
        };
        Discoverer firmware = [clients, read](QString ip, MinerPtr existing) {
            if (existing)
                return Antminer::discoverMiner(clients, std::move(ip), std::move(existing));
            return read->get([clients, ip] { return Antminer::discoverMiner(clients, ip); });
        };
        ProbeSet set;
        set.push_back(std::move(cgminer));
        set.push_back(std::move(firmware));
        return set;
    };
    return probes;
}

#include "core/miners/antminer.h"
#include "core/miners/cgminer.h"
#include "core/work/tasks/discover_task.h"

MinerProbes MinerProbes::over(MinerClientsPtr clients) {
    MinerProbes probes;
    probes.cgminer = [clients](QString ip, MinerPtr existing) {
        return Cgminer::discoverMiner(clients, std::move(ip), std::move(existing));
    };
    probes.firmware = [clients](QString ip, MinerPtr existing) {
        return Antminer::discoverMiner(clients, std::move(ip), std::move(existing));
    };
    return probes;
}

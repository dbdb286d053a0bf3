#include "core/miners/antminer.h"
#include "core/miners/cgminer.h"
#include "core/work/tasks/discover_task.h"

MinerProbes MinerProbes::defaults() {
    // A cgminer device that reports an Antminer is re-probed over the firmware API.
    installAntminerProbe();
    MinerProbes probes;
    probes.cgminer = [](QString ip, MinerPtr existing) {
        return Cgminer::discoverMiner(std::move(ip), std::move(existing));
    };
    probes.firmware = [](QString ip, MinerPtr existing) {
        return Antminer::discoverMiner(std::move(ip), std::move(existing));
    };
    return probes;
}

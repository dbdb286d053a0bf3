#include "miners/cgminer.h"
#include "work/tasks/discover_task.h"

MinerProbes MinerProbes::defaults() {
    MinerProbes probes;
    probes.cgminer = [](QString ip, MinerPtr existing) { return Cgminer::discoverMiner(std::move(ip), std::move(existing)); };
    // The firmware probe joins once the firmware miner kind is part of the program.
    return probes;
}

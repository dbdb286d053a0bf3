#include "work/tasks/discover_task.h"

MinerProbes MinerProbes::defaults() {
    // Wired to the miner kinds' own discoveries once they are part of the program.
    return {};
}

#include "core/work/tasks/miner_kinds.h"

// By the kind's name rather than its class, so the tasks need none of the protocol headers and
// every miner that calls itself a cgminer device (scripted ones in tests too) is refused alike.
bool isCgminer(const BaseMiner& miner) {
    return miner.kindName() == QLatin1String("Cgminer");
}

#include "work/tasks/miner_kinds.h"

bool isCgminer(const BaseMiner& miner) { return miner.kindName() == QLatin1String("Cgminer"); }

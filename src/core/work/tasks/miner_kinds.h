#pragma once

#include "core/miners/base_miner.h"

// Whether the miner is a device reached only through the cgminer API, which takes no commands.
bool isCgminer(const BaseMiner& miner);

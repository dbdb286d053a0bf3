#pragma once

// The configure screen as the main window opens it: bound to the program's discovery service and
// task queue.

#include "core/miners/base_miner.h"

#include <QList>

class Page;

Page* createMinerConfigureScreen(QList<MinerPtr> unlockedMiners);

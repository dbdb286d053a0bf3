#pragma once

// The configure screen as the main window opens it: bound to the program's fleet and task queue.

#include "core/miners/base_miner.h"

#include <QList>

class Fleet;
class Page;
class TaskQueue;
class WorkerPool;

// Picked firmware archives are opened and hashed on `pool`.
Page* createMinerConfigureScreen(QList<MinerPtr> unlockedMiners, Fleet* fleet, TaskQueue* tasks,
                                 WorkerPool* pool);

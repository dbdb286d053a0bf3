#pragma once

// The configure screen as the main window opens it: bound to the program's fleet and task queue.

#include "core/miners/base_miner.h"

#include <QList>

class Fleet;
class Page;
class TaskQueue;

Page* createMinerConfigureScreen(QList<MinerPtr> unlockedMiners, Fleet* fleet, TaskQueue* tasks);

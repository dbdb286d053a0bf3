#include "gui/configure/configure_factory.h"

#include "core/work/fleet.h"
#include "core/work/task_queue.h"
#include "gui/configure/miner_configure_screen.h"

#include <QPointer>

Page* createMinerConfigureScreen(QList<MinerPtr> unlockedMiners, Fleet* fleet, TaskQueue* tasks,
                                 WorkerPool* pool) {
    ConfigureScreenServices services;
    services.commands = ConfigureCommands::fromFleet(fleet, pool);
    services.tasks = tasks;
    services.enabledRanges = [fleet = QPointer<Fleet>(fleet)] { return enabledRangesOf(fleet); };
    return new MinerConfigureScreen(std::move(unlockedMiners), std::move(services));
}

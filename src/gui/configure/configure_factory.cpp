#include "gui/configure/configure_factory.h"

#include "core/work/fleet.h"
#include "core/work/task_queue.h"
#include "gui/configure/miner_configure_screen.h"

Page* createMinerConfigureScreen(QList<MinerPtr> unlockedMiners) {
    ConfigureScreenServices services;
    services.commands = ConfigureCommands::fromMinersService(Fleet::instance());
    services.tasks = TaskQueue::instance();
    services.enabledRanges = [] { return enabledRangesOf(Fleet::instance()); };
    return new MinerConfigureScreen(std::move(unlockedMiners), std::move(services));
}

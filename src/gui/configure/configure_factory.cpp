#include "gui/configure/configure_factory.h"

#include "gui/configure/miner_configure_screen.h"
#include "core/work/miners_service.h"
#include "core/work/miners_task_service.h"

Page* createMinerConfigureScreen(QList<MinerPtr> unlockedMiners) {
    ConfigureScreenServices services;
    services.commands = ConfigureCommands::fromMinersService(MinersService::instance());
    services.tasks = MinersTaskService::instance();
    services.enabledRanges = [] { return enabledRangesOf(MinersService::instance()); };
    return new MinerConfigureScreen(std::move(unlockedMiners), std::move(services));
}

#include "configure/configure_factory.h"

#include "configure/miner_configure_screen.h"
#include "work/miners_service.h"
#include "work/miners_task_service.h"

Page* createMinerConfigureScreen(QList<MinerPtr> unlockedMiners) {
    ConfigureScreenServices services;
    services.commands = ConfigureCommands::fromMinersService(MinersService::instance());
    services.tasks = MinersTaskService::instance();
    services.enabledRanges = [] { return enabledRangesOf(MinersService::instance()); };
    return new MinerConfigureScreen(std::move(unlockedMiners), std::move(services));
}

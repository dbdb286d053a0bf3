#include "core/miners/firmware_driver.h"

#include "core/miners/antminer.h"
#include "core/protocol/firmware/antminer_api.h"

MinerDriver firmwareDriver() {
    MinerDriver driver;
    driver.name = firmwareDriverName;
    driver.makeClient = [](MinerClients& clients, WorkerPool* pool) {
        clients.setClient(std::make_shared<AntminerApi>(AntminerRepository(), pool));
    };
    driver.probe = [](MinerClientsPtr clients, QString ip, MinerPtr existing, HandOver) {
        return Antminer::discoverMiner(std::move(clients), std::move(ip), std::move(existing));
    };
    return driver;
}

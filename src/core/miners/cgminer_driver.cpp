#include "core/miners/cgminer_driver.h"

#include "core/miners/cgminer.h"
#include "core/miners/firmware_driver.h"
#include "core/protocol/cgminer/cgminer_api.h"

MinerDriver cgminerDriver() {
    MinerDriver driver;
    driver.name = cgminerDriverName;
    driver.makeClient = [](MinerClients& clients, WorkerPool* pool) {
        clients.setClient(std::make_shared<CgminerApi>(pool));
    };
    driver.probe = [](MinerClientsPtr clients, QString ip, MinerPtr existing, HandOver handOver) {
        return Cgminer::discoverMiner(std::move(clients), std::move(ip), std::move(existing),
                                      std::move(handOver));
    };
    // The firmware with the HTTP API runs on Antminer hardware and answers cgminer too; the
    // commands go over HTTP only.
    driver.handOvers.push_back(
        {[](const QString& model) { return model.contains(u"antminer", Qt::CaseInsensitive); },
         firmwareDriverName});
    return driver;
}

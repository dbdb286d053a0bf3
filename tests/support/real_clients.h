#pragma once

// The program's real miner clients for tests that talk to the simulator, over the test's own pool.

#include "core/miners/miner_clients.h"
#include "core/protocol/firmware/antminer_api.h"
#include "core/protocol/firmware/antminer_repository.h"

#include <memory>

// `firmwareTimeouts` replaces the firmware API's device time-outs (a silent simulated miner then
// costs seconds, not the device defaults).
inline MinerClientsPtr
realClients(WorkerPool* pool, std::optional<AntminerRepository::Options> firmwareTimeouts = std::nullopt) {
    auto clients = std::make_shared<MinerClients>(*MinerClients::over(pool));
    if (firmwareTimeouts)
        clients->setClient(std::make_shared<AntminerApi>(AntminerRepository(*firmwareTimeouts), pool));
    return clients;
}

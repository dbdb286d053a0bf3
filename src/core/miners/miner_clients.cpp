/*
 * Builds the set of clients, with both API clients sharing one pool.
 */
#include "core/miners/miner_clients.h"

#include "core/miners/antminer.h"
#include "core/protocol/cgminer/cgminer_api.h"
#include "core/protocol/firmware/antminer_api.h"

MinerClientsPtr MinerClients::over(WorkerPool* pool, std::function<void(const QUrl&)> openUrl) {
    auto clients = std::make_shared<MinerClients>();
    clients->cgminer = std::make_shared<CgminerApi>(pool);
    clients->firmware = std::make_shared<AntminerApi>(AntminerRepository(), pool);
    clients->openUrl = std::move(openUrl);
    // The set arrives as an argument: capturing its own shared pointer here would make it own
    // itself and never be freed.
    clients->antminerProbe = [](MinerClientsPtr owner, QString ip, CgminerStatsDto) -> QCoro::Task<MinerPtr> {
        return Antminer::discoverMiner(std::move(owner), std::move(ip));
    };
    return clients;
}

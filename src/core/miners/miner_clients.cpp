#include "core/miners/miner_clients.h"

MinerClientsPtr MinerClients::over(WorkerPool* pool, std::function<void(const QUrl&)> openUrl,
                                   MinerDrivers drivers) {
    auto clients = std::make_shared<MinerClients>();
    for (const MinerDriver& driver : drivers.list())
        if (driver.makeClient)
            driver.makeClient(*clients, pool);
    clients->drivers = std::move(drivers);
    clients->openUrl = std::move(openUrl);
    return clients;
}

namespace {
QCoro::Task<std::optional<MinerPtr>> handOverTo(MinerClientsPtr clients, QString from, QString ip,
                                                QString model) {
    const auto targets = clients->drivers.handOverTargets(from, model);
    if (!targets)
        co_return std::nullopt;
    for (const std::size_t target : *targets) {
        MinerPtr miner;
        try {
            miner = co_await clients->drivers.list()[target].probe(clients, ip, nullptr, {});
        } catch (...) {
            // A failed driver is as good as a silent one: the next is asked.
        }
        if (miner)
            co_return miner;
    }
    co_return MinerPtr();
}
} // namespace

HandOver MinerClients::handOverAt(MinerClientsPtr clients, QString from, QString ip) {
    return [clients = std::move(clients), from = std::move(from), ip = std::move(ip)](QString model) {
        return handOverTo(clients, from, ip, std::move(model));
    };
}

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
    const auto target = clients->drivers.handOverTarget(from, model);
    if (!target)
        co_return std::nullopt;
    if (*target < 0)
        co_return MinerPtr();
    co_return co_await clients->drivers.list()[std::size_t(*target)].probe(clients, ip, nullptr, {});
}
} // namespace

HandOver MinerClients::handOverAt(MinerClientsPtr clients, QString from, QString ip) {
    return [clients = std::move(clients), from = std::move(from), ip = std::move(ip)](QString model) {
        return handOverTo(clients, from, ip, std::move(model));
    };
}

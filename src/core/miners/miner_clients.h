#pragma once

// The clients every miner of the program talks through, one per registered driver, and the
// drivers themselves. The program builds one set over its worker pool; each miner found keeps a
// pointer to it, so nothing reaches a process-wide client.

#include "core/miners/base_miner.h"
#include "core/miners/miner_driver.h"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <functional>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

class WorkerPool;

struct MinerClients {
    // The drivers the clients were made for, in probe order.
    MinerDrivers drivers;
    // Opens a miner's dashboard address. The core has no GUI: the desktop program hands in the
    // system browser (QDesktopServices::openUrl). Unset, opening does nothing.
    std::function<void(const QUrl&)> openUrl;

    // The client of that type; nullptr when none was made.
    template <typename TClient> TClient* client() const {
        for (const auto& [type, held] : clients_)
            if (type == std::type_index(typeid(TClient)))
                return static_cast<TClient*>(held.get());
        return nullptr;
    }
    // Sets the client of its type, in place of the one held.
    template <typename TClient> void setClient(std::shared_ptr<TClient> client) {
        const std::type_index type(typeid(TClient));
        for (auto& [held, value] : clients_) {
            if (held == type) {
                value = std::move(client);
                return;
            }
        }
        clients_.emplace_back(type, std::move(client));
    }

    // The clients of `drivers` over `pool`, with their ordinary time-outs.
    static std::shared_ptr<const MinerClients> over(WorkerPool* pool,
                                                    std::function<void(const QUrl&)> openUrl = {},
                                                    MinerDrivers drivers = MinerDrivers::registered());

    // The hand-over the probe of driver `from` at `ip` is offered when no discovery shares reads
    // between the drivers' probes: the named driver is probed afresh, with no hand-over of its own.
    static HandOver handOverAt(MinerClientsPtr clients, QString from, QString ip);

private:
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> clients_;
};

#pragma once

// The clients every miner of the program talks through. The program builds one set over its
// worker pool; each miner found keeps a pointer to it, so nothing reaches a process-wide client.

#include "core/miners/base_miner.h"
#include "core/protocol/cgminer/cgminer_stats_dto.h"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <functional>
#include <memory>

class AntminerApi;
class CgminerApi;
class WorkerPool;
struct MinerClients;

using MinerClientsPtr = std::shared_ptr<const MinerClients>;

struct MinerClients {
    std::shared_ptr<CgminerApi> cgminer;
    std::shared_ptr<AntminerApi> firmware;
    // Opens a miner's dashboard address. The core has no GUI: the desktop program hands in the
    // system browser (QDesktopServices::openUrl). Unset, opening does nothing.
    std::function<void(const QUrl&)> openUrl;
    // The second probe for cgminer devices whose type names an Antminer: given the address and the
    // stats just read, it yields the firmware miner, or nullptr when that API does not answer.
    // Unset, such a device stays a Cgminer marked as reporting an Antminer; an error counts as
    // nullptr.
    using AntminerProbe =
        std::function<QCoro::Task<MinerPtr>(MinerClientsPtr clients, QString ip, CgminerStatsDto stats)>;
    AntminerProbe antminerProbe;

    // The real clients over `pool`: the cgminer API, the firmware API with its ordinary time-outs,
    // and the firmware API as the second probe.
    static MinerClientsPtr over(WorkerPool* pool, std::function<void(const QUrl&)> openUrl = {});
};

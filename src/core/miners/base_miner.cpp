/*
 * Fixes a miner's address and its integer form at construction, and gathers the virtual getters
 * into one MinerReadings value that no longer depends on the miner.
 */
#include "core/miners/base_miner.h"

#include "core/net/miner_ip.h"

BaseMiner::BaseMiner(QString ip) : ip_(std::move(ip)), intCode_(ipToInt(ip_)) {}

MinerReadings BaseMiner::readings() const {
    MinerReadings r;
    r.ip = ip_;
    r.intCode = intCode_;
    r.notRespondingCount = notRespondingCount_;
    r.model = model();
    r.uptime = uptime();
    r.hashrate = hashrate();
    r.hashrateMeasure = hashrateMeasure();
    r.platform = platform();
    r.installType = installType();
    r.firmware = firmware();
    r.power = power();
    r.chipTemp = chipTemp();
    r.boardTemp = boardTemp();
    r.fanSpeed = fanSpeed();
    r.unlocked = unlocked();
    // The function is only checked for presence, not called, so taking readings opens no browser.
    r.hasDashboard = openDashboard().has_value();
    r.kindName = kindName();
    r.busy = busy_;
    r.mac = mac();
    r.hostname = hostname();
    r.minerState = minerState();
    // Without an active pool both fields keep their defaults.
    if (const auto pool = activePool()) {
        r.poolUrl = pool->url;
        r.worker = pool->user;
    }
    return r;
}

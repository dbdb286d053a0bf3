#include "core/miners/base_miner.h"

#include "core/net/miner_ip.h"
#include "core/util/app_exception.h"

BaseMiner::BaseMiner(QString ip) : ip_(std::move(ip)), intCode_(ipToInt(ip_)) {}

void BaseMiner::countRefresh(bool answered) {
    if (answered) {
        notRespondingCount_ = 0;
        return;
    }
    if (pollRefresh_ && pollRefresh_->missCounted) {
        pollRefresh_->missCounted = false;
        return;
    }
    ++notRespondingCount_;
}

void BaseMiner::joinPollRefresh(const std::shared_ptr<BaseMiner>& miner,
                                std::function<void(std::exception_ptr)> onEnd) {
    if (const auto& running = miner->pollRefresh_) {
        // This pass now waits on it: its outcome is this pass's to count.
        running->missCounted = false;
        running->onEnd.push_back(std::move(onEnd));
        return;
    }
    auto state = std::make_shared<PollRefresh>();
    state->onEnd.push_back(std::move(onEnd));
    miner->pollRefresh_ = state;
    runPollRefresh(miner, std::move(state));
}

void BaseMiner::countOutlivedPass() {
    ++notRespondingCount_;
    if (pollRefresh_)
        pollRefresh_->missCounted = true;
}

QCoro::Task<void> BaseMiner::runPollRefresh(std::shared_ptr<BaseMiner> miner,
                                            std::shared_ptr<PollRefresh> state) {
    std::exception_ptr failure;
    try {
        auto refresh = miner->updateStatisticsInfo();
        co_await std::move(refresh);
    } catch (...) {
        failure = std::current_exception();
    }
    if (miner->pollRefresh_ == state)
        miner->pollRefresh_.reset();
    for (const auto& onEnd : state->onEnd)
        onEnd(failure);
}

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
    r.hasDashboard = openDashboard().has_value();
    r.kindName = kindName();
    r.busy = busy_;
    r.mac = mac();
    r.hostname = hostname();
    r.minerState = minerState();
    if (const auto pool = activePool()) {
        r.poolUrl = pool->url;
        r.worker = pool->user;
    }
    return r;
}

QCoro::Task<void> BaseMiner::run(MinerCommand) {
    throw AppException(notSupportedBy(kindName()));
    co_return;
}

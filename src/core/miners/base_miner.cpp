#include "core/miners/base_miner.h"

#include "core/util/app_exception.h"

BaseMiner::BaseMiner(QString ip) : readings_(MinerReadings::at(ip)) {}

void BaseMiner::countRefresh(bool answered) {
    if (answered) {
        readings_.notRespondingCount = 0;
        return;
    }
    if (pollRefresh_ && pollRefresh_->missCounted) {
        pollRefresh_->missCounted = false;
        return;
    }
    ++readings_.notRespondingCount;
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
    ++readings_.notRespondingCount;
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

bool BaseMiner::takesCommands() const {
    for (const CommandEntry& entry : commandCatalogue())
        if (supports(entry.kind))
            return true;
    return false;
}

QCoro::Task<void> BaseMiner::run(MinerCommand) {
    throw AppException(notSupportedBy(kindName()));
    co_return;
}

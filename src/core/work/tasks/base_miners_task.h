#pragma once

#include "core/miners/base_miner.h"
#include "core/work/tasks/base_task.h"

#include <QHash>
#include <QMap>
#include <vector>

// A task whose iterations are the miners of a map from address text to miner, in the map's
// order. It remembers which iteration handled which address.
template <typename TResult = void, typename TIterationResult = MinerPtr>
class BaseMinersTask : public BaseTask<TResult, MinerPtr, TIterationResult> {
    using Base = BaseTask<TResult, MinerPtr, TIterationResult>;

public:
    BaseMinersTask(MinersMap miners, QString name, int priority = 0)
        : Base(miners.size(), priority, std::move(name)), taskMiners_(std::move(miners)) {
        // A flat copy of the map's order: taking the i-th entry of the map itself walks it.
        ordered_.reserve(static_cast<std::size_t>(taskMiners_.size()));
        for (auto it = taskMiners_.cbegin(); it != taskMiners_.cend(); ++it)
            ordered_.emplace_back(it.key(), it.value());
        recorded_.assign(ordered_.size(), false);
        ipToIteration_.reserve(taskMiners_.size());
    }

    const MinersMap& taskMiners() const { return taskMiners_; }
    const QHash<QString, qint64>& ipToIteration() const { return ipToIteration_; }

    // The miner of the i-th entry; records i under its address.
    MinerPtr getIterationParam(qint64 i) override {
        const auto& [ip, miner] = ordered_.at(static_cast<std::size_t>(i));
        ipToIteration_.insert(ip, i);
        recorded_[static_cast<std::size_t>(i)] = true;
        return miner;
    }

    // The address recorded for iteration i (the i-th entry's, once that iteration began).
    std::optional<QString> getIpByIteration(qint64 i) const {
        if (i < 0 || i >= static_cast<qint64>(recorded_.size()) || !recorded_[static_cast<std::size_t>(i)])
            return std::nullopt;
        return ordered_[static_cast<std::size_t>(i)].first;
    }

    // The error of the iteration recorded for the address.
    std::exception_ptr getErrorForIp(const QString& ip) const {
        auto it = ipToIteration_.constFind(ip);
        if (it == ipToIteration_.cend())
            return nullptr;
        return this->errorOf(it.value());
    }

protected:
    void noteIterationAddress(qint64 i) override { getIterationParam(i); }

private:
    MinersMap taskMiners_;
    std::vector<std::pair<QString, MinerPtr>> ordered_;
    QHash<QString, qint64> ipToIteration_;
    std::vector<bool> recorded_; // by iteration: its address recorded
};

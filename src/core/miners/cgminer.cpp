#include "core/miners/cgminer.h"

#include "core/util/app_exception.h"

namespace {
QCoro::Task<void> notSupported() {
    throw AppException(QStringLiteral("Operation is not supported"));
    co_return;
}
} // namespace

Cgminer::Cgminer(QString ip, MinerClientsPtr clients)
    : BaseMiner(std::move(ip)), clients_(std::move(clients)) {}

void Cgminer::applyStats(CgminerStatsDto stats) {
    stats_ = stats_ ? stats_->copyNonNullsFrom(std::move(stats)) : std::move(stats);
}

QCoro::Task<MinerPtr> Cgminer::discoverMiner(MinerClientsPtr clients, QString ip, MinerPtr existing,
                                             MinerClients::AntminerProbe reprobe) {
    if (existing && !dynamic_cast<Cgminer*>(existing.get()))
        co_return MinerPtr();
    auto reply = co_await clients->cgminer->stats(ip);
    if (!reply)
        co_return MinerPtr();

    std::shared_ptr<Cgminer> miner =
        existing ? std::static_pointer_cast<Cgminer>(existing) : std::make_shared<Cgminer>(ip, clients);
    miner->applyStats(std::move(*reply));
    // It answered: whatever silence came before is over.
    miner->setNotRespondingCount(0);

    const auto& info = miner->stats_->info();
    if (info && info->type && info->type->toLower().contains(QStringLiteral("antminer"))) {
        MinerPtr firmwareMiner;
        const MinerClients::AntminerProbe probe = reprobe ? reprobe : clients->antminerProbe;
        if (probe) {
            try {
                firmwareMiner = co_await probe(clients, ip, *miner->stats_);
            } catch (...) {
                firmwareMiner = nullptr;
            }
        }
        miner->reportsAntminer_ = true;
        if (firmwareMiner)
            co_return firmwareMiner;
    }
    co_return miner;
}

QCoro::Task<void> Cgminer::updateStatisticsInfo(bool /*updateStatus*/) {
    std::optional<CgminerStatsDto> reply;
    if (clients_ && clients_->cgminer)
        reply = co_await clients_->cgminer->stats(ip());
    if (!reply) {
        // The last readings stay, as a firmware miner's do: one missed answer must not blank the
        // row; the missed-refresh count already shows it.
        countRefresh(false);
        co_return;
    }
    applyStats(std::move(*reply));
    countRefresh(true);
}

const CgminerStatsDetailsDto* Cgminer::details() const {
    return stats_ ? stats_->details() : nullptr;
}

std::optional<QString> Cgminer::model() const {
    const std::optional<QString> type = stats_ && stats_->info() ? stats_->info()->type : std::nullopt;
    QString text = type.value_or(QStringLiteral("Unknown Cgminer"));
    if (reportsAntminer_)
        text += QStringLiteral(" *");
    return text;
}

std::optional<QString> Cgminer::firmware() const {
    return stats_ && stats_->info() ? stats_->info()->sgMiner : std::nullopt;
}

std::optional<std::chrono::microseconds> Cgminer::uptime() const {
    return details() ? details()->elapsed : std::nullopt;
}

std::optional<double> Cgminer::hashrate() const {
    return details() ? details()->normalizedGhsAv : std::nullopt;
}

std::optional<HrMeasureEnum> Cgminer::hashrateMeasure() const {
    return details() && details()->normalizedGhsAv ? std::optional(details()->normalizedGhsUnits)
                                                   : std::nullopt;
}

std::optional<int> Cgminer::power() const {
    return details() ? details()->totalConsumption : std::nullopt;
}

std::optional<TempRange> Cgminer::chipTemp() const {
    return details() ? details()->chipTemp : std::nullopt;
}

std::optional<TempRange> Cgminer::boardTemp() const {
    return details() ? details()->pcbTemp : std::nullopt;
}

std::optional<QList<Fan>> Cgminer::fanSpeed() const {
    return details() ? std::optional(details()->fans) : std::nullopt;
}

QCoro::Task<void> Cgminer::unlock(std::optional<QString>, std::optional<QString>) {
    return notSupported();
}

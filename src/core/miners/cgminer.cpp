#include "core/miners/cgminer.h"

#include "core/miners/cgminer_driver.h"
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
                                             HandOver handOver) {
    if (existing && !dynamic_cast<Cgminer*>(existing.get()))
        co_return MinerPtr();
    CgminerApi* api = clients ? clients->client<CgminerApi>() : nullptr;
    if (!api)
        co_return MinerPtr();
    auto reply = co_await api->stats(ip);
    if (!reply)
        co_return MinerPtr();

    std::shared_ptr<Cgminer> miner =
        existing ? std::static_pointer_cast<Cgminer>(existing) : std::make_shared<Cgminer>(ip, clients);
    miner->applyStats(std::move(*reply));
    // It answered: whatever silence came before is over.
    miner->setNotRespondingCount(0);

    const auto& info = miner->stats_->info();
    if (!info || !info->type)
        co_return miner;
    if (!handOver)
        handOver = MinerClients::handOverAt(clients, cgminerDriverName, ip);
    std::optional<MinerPtr> handed;
    try {
        handed = co_await handOver(*info->type);
    } catch (...) {
        // The other driver failed: as good as no answer from it.
        handed = MinerPtr();
    }
    if (!handed)
        co_return miner;
    miner->reportsAntminer_ = true;
    if (*handed)
        co_return *handed;
    co_return miner;
}

QCoro::Task<void> Cgminer::updateStatisticsInfo(bool /*updateStatus*/) {
    std::optional<CgminerStatsDto> reply;
    if (CgminerApi* api = clients_ ? clients_->client<CgminerApi>() : nullptr)
        reply = co_await api->stats(ip());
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

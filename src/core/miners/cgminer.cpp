#include "core/miners/cgminer.h"

#include "core/miners/cgminer_driver.h"
#include "core/util/app_exception.h"

#include <cmath>

namespace {
QCoro::Task<void> notSupported() {
    // The co_return below is not reached but makes this a coroutine, so the exception travels in
    // the task and comes out when the caller awaits it, not at the call.
    throw AppException(QStringLiteral("Operation is not supported"));
    co_return;
}
} // namespace

Cgminer::Cgminer(QString ip, MinerClientsPtr clients)
    : BaseMiner(std::move(ip)), clients_(std::move(clients)) {
    ownReadings().kindName = kindName();
    fillReadings();
}

void Cgminer::applyStats(CgminerStatsDto stats) {
    stats_ = stats_ ? stats_->copyNonNullsFrom(std::move(stats)) : std::move(stats);
    fillReadings();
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
    miner->fillReadings();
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

namespace {
// The boards of the numbered chain fields; a chain the reply says nothing of is left out.
QList<BoardReading> boardsOf(const CgminerStatsDetailsDto& d) {
    struct Chain {
        const std::optional<QString>& rate;
        const std::optional<int>& chips;
        const std::optional<QString>& chipTemps;
        const std::optional<QString>& pcbTemps;
        const std::optional<int>& errors;
    };
    const Chain chains[] = {{d.chainRate1, d.chainAcn1, d.tempChip1, d.tempPcb1, d.chainHw1},
                            {d.chainRate2, d.chainAcn2, d.tempChip2, d.tempPcb2, d.chainHw2},
                            {d.chainRate3, d.chainAcn3, d.tempChip3, d.tempPcb3, d.chainHw3}};
    QList<BoardReading> boards;
    int index = 0;
    for (const Chain& chain : chains) {
        ++index;
        BoardReading board;
        board.index = index;
        if (chain.rate) {
            bool ok = false;
            const double ghs = chain.rate->trimmed().toDouble(&ok);
            if (ok && std::isfinite(ghs))
                board.hashrateGhs = ghs;
        }
        board.chipsFound = chain.chips;
        board.chipTemp = CgminerStatsDetailsDto::getTempRangeFromStrings({chain.chipTemps});
        board.boardTemp = CgminerStatsDetailsDto::getTempRangeFromStrings({chain.pcbTemps});
        if (chain.errors)
            board.hardwareErrors = *chain.errors;
        if (board.hashrateGhs || board.chipsFound || board.chipTemp || board.boardTemp ||
            board.hardwareErrors)
            boards.append(board);
    }
    return boards;
}
} // namespace

void Cgminer::fillReadings() {
    MinerReadings& r = ownReadings();
    const CgminerInfoDto* info = stats_ && stats_->info() ? &*stats_->info() : nullptr;
    const CgminerStatsDetailsDto* details = stats_ ? stats_->details() : nullptr;
    QString model = info && info->type ? *info->type : QStringLiteral("Unknown Cgminer");
    if (reportsAntminer_)
        model += QStringLiteral(" *");
    r.model = std::move(model);
    r.firmware = info ? info->sgMiner : std::nullopt;
    if (!details) {
        r.uptime.reset();
        r.hashrate.reset();
        r.hashrateMeasure.reset();
        r.power.reset();
        r.chipTemp.reset();
        r.boardTemp.reset();
        r.fanSpeed.reset();
        r.boards.clear();
        return;
    }
    r.uptime = details->elapsed;
    r.hashrate = details->normalizedGhsAv;
    r.hashrateMeasure = details->normalizedGhsAv ? std::optional(details->normalizedGhsUnits) : std::nullopt;
    r.power = details->totalConsumption;
    r.chipTemp = details->chipTemp;
    r.boardTemp = details->pcbTemp;
    r.fanSpeed = details->fans;
    r.boards = boardsOf(*details);
}

QCoro::Task<void> Cgminer::unlock(std::optional<QString>, std::optional<QString>) {
    return notSupported();
}

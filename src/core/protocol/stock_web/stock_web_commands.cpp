#include "core/protocol/stock_web/stock_web_commands.h"

QCoro::Task<void> StockWebCommands::reboot(QString ip) const {
    co_await client_.reboot(std::move(ip), credentials());
}

QCoro::Task<void> StockWebCommands::setLocate(QString ip, bool on) const {
    co_await client_.setBlink(std::move(ip), on, credentials());
}

QCoro::Task<bool> StockWebCommands::locateState(QString ip) const {
    co_return co_await client_.blinking(std::move(ip), credentials());
}

QCoro::Task<void> StockWebCommands::changePools(QString ip, QList<std::optional<BaseMinerPool>> pools) const {
    if (pools.size() > StockWebClient::poolSlots)
        throw StockWebException(
            QStringLiteral("This firmware takes at most %1 pools").arg(StockWebClient::poolSlots));
    QList<std::optional<StockPoolDto>> slots;
    for (const std::optional<BaseMinerPool>& pool : pools)
        slots.append(pool ? std::optional<StockPoolDto>(StockPoolDto{pool->url, pool->user, pool->password})
                          : std::nullopt);
    const StockMinerConf conf = co_await client_.minerConf(ip, credentials());
    co_await client_.setMinerConf(std::move(ip), conf.withPools(slots), credentials());
}

QCoro::Task<void> StockWebCommands::setSleep(QString ip, bool asleep) const {
    const StockMinerConf conf = co_await client_.minerConf(ip, credentials());
    co_await client_.setMinerConf(
        std::move(ip),
        conf.withWorkMode(asleep ? StockWebClient::workModeSleep : StockWebClient::workModeNormal),
        credentials());
}

QCoro::Task<bool> StockWebCommands::sleeping(QString ip) const {
    const StockMinerConf conf = co_await client_.minerConf(std::move(ip), credentials());
    co_return conf.workMode() == StockWebClient::workModeSleep;
}

QCoro::Task<void> StockWebCommands::changePassword(QString ip, QString newPassword) const {
    co_await client_.changePassword(std::move(ip), credentials(), std::move(newPassword));
}

QCoro::Task<StockSystemInfoDto> StockWebCommands::systemInfo(QString ip) const {
    co_return co_await client_.systemInfo(std::move(ip), credentials());
}

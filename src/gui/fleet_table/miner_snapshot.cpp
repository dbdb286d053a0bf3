#include "gui/fleet_table/miner_snapshot.h"

#include "core/util/app_exception.h"

namespace {
QCoro::Task<void> notOnSnapshot() {
    throw StateException(QStringLiteral("Operation is not supported"));
    co_return;
}
} // namespace

std::shared_ptr<MinerSnapshot> MinerSnapshot::of(const BaseMiner& miner) {
    Readings r;
    r.model = miner.model();
    r.uptime = miner.uptime();
    r.hashrate = miner.hashrate();
    r.hashrateMeasure = miner.hashrateMeasure();
    r.platform = miner.platform();
    r.installType = miner.installType();
    r.firmware = miner.firmware();
    r.power = miner.power();
    r.chipTemp = miner.chipTemp();
    r.boardTemp = miner.boardTemp();
    r.fanSpeed = miner.fanSpeed();
    r.unlocked = miner.unlocked();
    r.hasDashboard = miner.openDashboard().has_value();
    r.kindName = miner.kindName();
    r.notRespondingCount = miner.notRespondingCount();
    return std::make_shared<MinerSnapshot>(miner.ip(), std::move(r));
}

MinerSnapshot::MinerSnapshot(const QString& ip, Readings readings) : BaseMiner(ip), r_(std::move(readings)) {
    setNotRespondingCount(r_.notRespondingCount);
}

const QString& MinerSnapshot::text(MinerFieldEnum field) const {
    std::call_once(textsOnce_, [this] {
        for (const auto f : MinerField::all()) {
            auto& text = texts_[static_cast<std::size_t>(f)];
            if (f == MinerFieldEnum::ip)
                text = ip();
            else if (f != MinerFieldEnum::lockState)
                text = (*this)[f].displayValue();
        }
    });
    return texts_[static_cast<std::size_t>(field)];
}

QCoro::Task<void> MinerSnapshot::updateStatisticsInfo(bool) {
    return notOnSnapshot();
}
QCoro::Task<void> MinerSnapshot::unlock(std::optional<QString>, std::optional<QString>) {
    return notOnSnapshot();
}
QCoro::Task<void> MinerSnapshot::reboot() {
    return notOnSnapshot();
}
QCoro::Task<void> MinerSnapshot::start() {
    return notOnSnapshot();
}
QCoro::Task<void> MinerSnapshot::stop() {
    return notOnSnapshot();
}
QCoro::Task<void> MinerSnapshot::restart() {
    return notOnSnapshot();
}
QCoro::Task<void> MinerSnapshot::removeFirmware() {
    return notOnSnapshot();
}
QCoro::Task<void> MinerSnapshot::changePools(QList<std::optional<BaseMinerPool>>) {
    return notOnSnapshot();
}
QCoro::Task<void> MinerSnapshot::changePassword(QString, QString) {
    return notOnSnapshot();
}
QCoro::Task<void> MinerSnapshot::addApiKey(QString, QString) {
    return notOnSnapshot();
}
QCoro::Task<void> MinerSnapshot::deleteApiKey(QString) {
    return notOnSnapshot();
}
QCoro::Task<void> MinerSnapshot::updateFirmware(QString, ProgressFunction) {
    return notOnSnapshot();
}

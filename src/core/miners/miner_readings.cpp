#include "core/miners/miner_readings.h"

#include "core/net/miner_ip.h"
#include "core/util/text_helpers.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace MinerField {
QString getStringValue(MinerFieldEnum field) {
    switch (field) {
    case MinerFieldEnum::ip:
        return QStringLiteral("IP");
    case MinerFieldEnum::lockState:
        return QStringLiteral("Lock state");
    case MinerFieldEnum::model:
        return QStringLiteral("Model");
    case MinerFieldEnum::uptime:
        return QStringLiteral("Uptime");
    case MinerFieldEnum::hashrate:
        return QStringLiteral("Hashrate");
    case MinerFieldEnum::platform:
        return QStringLiteral("Platform");
    case MinerFieldEnum::installType:
        return QStringLiteral("Install type");
    case MinerFieldEnum::firmware:
        return QStringLiteral("Firmware");
    case MinerFieldEnum::power:
        return QStringLiteral("Power");
    case MinerFieldEnum::chipTemp:
        return QStringLiteral("Chip t\u02DA");
    case MinerFieldEnum::boardTemp:
        return QStringLiteral("Board t\u02DA");
    case MinerFieldEnum::fanSpeed:
        return QStringLiteral("FAN speed");
    case MinerFieldEnum::poolUrl:
        return QStringLiteral("Pool URL");
    case MinerFieldEnum::worker:
        return QStringLiteral("Worker");
    case MinerFieldEnum::mac:
        return QStringLiteral("MAC address");
    case MinerFieldEnum::hostname:
        return QStringLiteral("Hostname");
    case MinerFieldEnum::minerState:
        return QStringLiteral("Miner state");
    case MinerFieldEnum::lastError:
        return QStringLiteral("Last error");
    case MinerFieldEnum::lastAnswer:
        return QStringLiteral("Last answer");
    }
    return {};
}

const std::array<MinerFieldEnum, count>& all() {
    static const std::array<MinerFieldEnum, count> fields = {
        MinerFieldEnum::ip,          MinerFieldEnum::lockState,  MinerFieldEnum::model,
        MinerFieldEnum::uptime,      MinerFieldEnum::hashrate,   MinerFieldEnum::platform,
        MinerFieldEnum::installType, MinerFieldEnum::firmware,   MinerFieldEnum::power,
        MinerFieldEnum::chipTemp,    MinerFieldEnum::boardTemp,  MinerFieldEnum::fanSpeed,
        MinerFieldEnum::poolUrl,     MinerFieldEnum::worker,     MinerFieldEnum::mac,
        MinerFieldEnum::hostname,    MinerFieldEnum::minerState, MinerFieldEnum::lastError,
        MinerFieldEnum::lastAnswer};
    return fields;
}
} // namespace MinerField

namespace {
const QString noData = QStringLiteral("no data");

// A rate that is not a number sorts as no rate, so the order stays strict.
double hashrateInGhs(const MinerReadings& miner) {
    return hashrateGhsOf(miner).value_or(0.0);
}

int fastestFan(const MinerReadings& miner) {
    int fastest = 0;
    if (const auto& fans = miner.fanSpeed; fans && !fans->isEmpty()) {
        fastest = fans->first().rpm;
        for (const auto& fan : *fans)
            fastest = std::max(fastest, fan.rpm);
    }
    return fastest;
}

int sign(qint64 v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Differences are reduced to their sign where the full difference could overflow an int.
int clampDiff(qint64 v) {
    return static_cast<int>(
        std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
} // namespace

std::optional<double> hashrateGhsOf(const MinerReadings& miner) {
    if (!miner.hashrate || !std::isfinite(*miner.hashrate))
        return std::nullopt;
    return *miner.hashrate * HrMeasure::getMultiplier(miner.hashrateMeasure.value_or(HrMeasureEnum::tHs));
}

MinerReadings MinerReadings::at(const QString& ip) {
    MinerReadings readings;
    readings.ip = ip;
    readings.intCode = ipToInt(ip);
    return readings;
}

MinerFieldDescription MinerReadings::operator[](MinerFieldEnum field) const {
    if (field == MinerFieldEnum::ip || field == MinerFieldEnum::lockState)
        return MinerFieldDescription::empty(field);
    return MinerFieldDescription(field, this);
}

std::optional<QString> MinerFieldDescription::getter() const {
    if (!owner_)
        return noData;
    const MinerReadings& m = *owner_;
    switch (field_) {
    case MinerFieldEnum::model:
        return m.model;
    case MinerFieldEnum::uptime:
        if (auto u = m.uptime)
            return toUserString(*u);
        return std::nullopt;
    case MinerFieldEnum::hashrate:
        if (auto h = m.hashrate) {
            const auto unit = m.hashrateMeasure.value_or(HrMeasureEnum::tHs);
            return QString::number(*h, 'f', 2) + u' ' + HrMeasure::text(unit);
        }
        return std::nullopt;
    case MinerFieldEnum::platform:
        if (const auto& p = m.platform)
            return capitalize(*p);
        return std::nullopt;
    case MinerFieldEnum::installType:
        if (const auto& p = m.installType)
            return capitalize(*p);
        return std::nullopt;
    case MinerFieldEnum::firmware:
        return m.firmware;
    case MinerFieldEnum::power:
        if (auto p = m.power)
            return QString::number(*p);
        return std::nullopt;
    case MinerFieldEnum::chipTemp:
        if (auto t = m.chipTemp)
            return t->toString();
        return std::nullopt;
    case MinerFieldEnum::boardTemp:
        if (auto t = m.boardTemp)
            return t->toString();
        return std::nullopt;
    case MinerFieldEnum::fanSpeed:
        if (const auto& fans = m.fanSpeed) {
            QStringList parts;
            parts.reserve(fans->size());
            for (const auto& fan : *fans)
                parts << QString::number(fan.rpm);
            return parts.join(QStringLiteral(" | "));
        }
        return std::nullopt;
    case MinerFieldEnum::poolUrl:
        return m.poolUrl;
    case MinerFieldEnum::worker:
        return m.worker;
    case MinerFieldEnum::mac:
        return m.mac;
    case MinerFieldEnum::hostname:
        return m.hostname;
    case MinerFieldEnum::minerState:
        return m.minerState;
    case MinerFieldEnum::lastError:
        return m.lastError;
    case MinerFieldEnum::lastAnswer:
        if (auto since = m.sinceLastAnswer)
            return toUserString(*since) + QStringLiteral(" ago");
        return std::nullopt;
    case MinerFieldEnum::ip:
    case MinerFieldEnum::lockState:
        return noData;
    }
    return std::nullopt;
}

bool MinerFieldDescription::sameTextAs(const MinerReadings& other) const {
    if (!owner_)
        return true;
    const MinerReadings& m = *owner_;
    // The readings each case of getter() formats.
    switch (field_) {
    case MinerFieldEnum::model:
        return m.model == other.model;
    case MinerFieldEnum::uptime:
        return m.uptime == other.uptime;
    case MinerFieldEnum::hashrate:
        return m.hashrate == other.hashrate && m.hashrateMeasure == other.hashrateMeasure;
    case MinerFieldEnum::platform:
        return m.platform == other.platform;
    case MinerFieldEnum::installType:
        return m.installType == other.installType;
    case MinerFieldEnum::firmware:
        return m.firmware == other.firmware;
    case MinerFieldEnum::power:
        return m.power == other.power;
    case MinerFieldEnum::chipTemp:
        return m.chipTemp == other.chipTemp;
    case MinerFieldEnum::boardTemp:
        return m.boardTemp == other.boardTemp;
    case MinerFieldEnum::fanSpeed:
        return m.fanSpeed == other.fanSpeed;
    case MinerFieldEnum::poolUrl:
        return m.poolUrl == other.poolUrl;
    case MinerFieldEnum::worker:
        return m.worker == other.worker;
    case MinerFieldEnum::mac:
        return m.mac == other.mac;
    case MinerFieldEnum::hostname:
        return m.hostname == other.hostname;
    case MinerFieldEnum::minerState:
        return m.minerState == other.minerState;
    case MinerFieldEnum::lastError:
        return m.lastError == other.lastError;
    case MinerFieldEnum::lastAnswer:
        return m.sinceLastAnswer == other.sinceLastAnswer;
    case MinerFieldEnum::ip:
    case MinerFieldEnum::lockState:
        return true;
    }
    return false;
}

bool MinerFieldDescription::hasCompare() const {
    if (!owner_)
        return false;
    switch (field_) {
    case MinerFieldEnum::uptime:
    case MinerFieldEnum::hashrate:
    case MinerFieldEnum::power:
    case MinerFieldEnum::chipTemp:
    case MinerFieldEnum::boardTemp:
    case MinerFieldEnum::fanSpeed:
    case MinerFieldEnum::lastAnswer:
        return true;
    default:
        return false;
    }
}

QString MinerFieldDescription::displayValue() const {
    return getter().value_or(noData);
}

int MinerFieldDescription::compareTo(const MinerReadings& other) const {
    if (!hasCompare()) {
        const QString own = displayValue();
        const QString theirs = other[field_].displayValue();
        return sign(QString::compare(own, theirs, Qt::CaseSensitive));
    }
    const MinerReadings& m = *owner_;
    switch (field_) {
    case MinerFieldEnum::uptime: {
        const auto a = m.uptime.value_or(std::chrono::microseconds(0));
        const auto b = other.uptime.value_or(std::chrono::microseconds(0));
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    case MinerFieldEnum::hashrate: {
        // The exact rates: a tolerance ("within 1 GH/s is equal") is not transitive, and a sort
        // given such an order can misplace chains of close rates.
        const double a = hashrateInGhs(m);
        const double b = hashrateInGhs(other);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    case MinerFieldEnum::power:
        return clampDiff(qint64(m.power.value_or(0)) - other.power.value_or(0));
    case MinerFieldEnum::chipTemp:
        return clampDiff(qint64(m.chipTemp ? m.chipTemp->max : 0) -
                         (other.chipTemp ? other.chipTemp->max : 0));
    case MinerFieldEnum::boardTemp:
        return clampDiff(qint64(m.boardTemp ? m.boardTemp->max : 0) -
                         (other.boardTemp ? other.boardTemp->max : 0));
    case MinerFieldEnum::fanSpeed:
        return clampDiff(qint64(fastestFan(m)) - fastestFan(other));
    case MinerFieldEnum::lastAnswer: {
        const auto a = m.sinceLastAnswer.value_or(std::chrono::microseconds(0));
        const auto b = other.sinceLastAnswer.value_or(std::chrono::microseconds(0));
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    default:
        return 0;
    }
}

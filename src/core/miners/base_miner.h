#pragma once

#include "core/util/progress_function.h"
#include "core/values/miner_values.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The twelve displayable miner fields, in column order.
enum class MinerFieldEnum {
    ip,
    lockState,
    model,
    uptime,
    hashrate,
    platform,
    installType,
    firmware,
    power,
    chipTemp,
    boardTemp,
    fanSpeed
};

namespace MinerField {
constexpr int count = 12;
// The column title of a field ("IP", "Lock state", … "FAN speed").
QString getStringValue(MinerFieldEnum field);
const std::array<MinerFieldEnum, count>& all();
} // namespace MinerField

class BaseMiner;

// One field of one miner: its display text and its comparison with the same field of another
// miner. A small view over the miner: it reads the live readings each time it is evaluated.
class MinerFieldDescription {
public:
    MinerFieldDescription(MinerFieldEnum field, const BaseMiner* owner) : field_(field), owner_(owner) {}
    // The description of a field without a catalogue entry: always "no data", no compare.
    static MinerFieldDescription empty(MinerFieldEnum field) { return {field, nullptr}; }

    MinerFieldEnum field() const { return field_; }
    // The display text of the current reading; absent when there is none.
    std::optional<QString> getter() const;
    // Whether the field has a comparison of its own (otherwise compareTo falls back to text order).
    bool hasCompare() const;
    // The getter's text, or "no data".
    QString displayValue() const;
    QString toString() const { return displayValue(); }
    // Owner against other on this field: negative, zero or positive.
    int compareTo(const BaseMiner& other) const;

private:
    MinerFieldEnum field_;
    const BaseMiner* owner_;
};

// The common record of every miner, keyed by its address text. Lives on the main thread.
class BaseMiner {
public:
    explicit BaseMiner(QString ip);
    virtual ~BaseMiner() = default;
    BaseMiner(const BaseMiner&) = delete;
    BaseMiner& operator=(const BaseMiner&) = delete;

    const QString& ip() const { return ip_; }
    qint64 intCode() const { return intCode_; }
    int notRespondingCount() const { return notRespondingCount_; }
    void setNotRespondingCount(int count) { notRespondingCount_ = count; }

    // The catalogue entry of a field; ip and lockState have none and give the empty description.
    MinerFieldDescription operator[](MinerFieldEnum field) const;

    // Readings; absent when not read (yet).
    virtual std::optional<QString> model() const = 0;
    virtual std::optional<std::chrono::microseconds> uptime() const = 0;
    virtual std::optional<double> hashrate() const = 0;
    virtual std::optional<HrMeasureEnum> hashrateMeasure() const = 0;
    virtual std::optional<QString> platform() const = 0;
    virtual std::optional<QString> installType() const = 0;
    virtual std::optional<QString> firmware() const = 0;
    virtual std::optional<int> power() const = 0;
    virtual std::optional<TempRange> chipTemp() const = 0;
    virtual std::optional<TempRange> boardTemp() const = 0;
    virtual std::optional<QList<Fan>> fanSpeed() const = 0;
    virtual bool unlocked() const = 0;
    // Opens the miner's own web interface in the browser; absent when the kind has none.
    virtual std::optional<std::function<void()>> openDashboard() const { return std::nullopt; }
    // The kind's name, for diagnostics and filters.
    virtual QString kindName() const = 0;

    // Device operations; each completes when the device has answered and throws on failure.
    virtual QCoro::Task<void> updateStatisticsInfo(bool updateStatus = false) = 0;
    virtual QCoro::Task<void> unlock(std::optional<QString> password, std::optional<QString> apiKey) = 0;
    virtual QCoro::Task<void> reboot() = 0;
    virtual QCoro::Task<void> start() = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual QCoro::Task<void> restart() = 0;
    virtual QCoro::Task<void> removeFirmware() = 0;
    virtual QCoro::Task<void> changePools(QList<std::optional<BaseMinerPool>> pools) = 0;
    virtual QCoro::Task<void> changePassword(QString currentPassword, QString newPassword) = 0;
    virtual QCoro::Task<void> addApiKey(QString key, QString description) = 0;
    virtual QCoro::Task<void> deleteApiKey(QString key) = 0;
    // Uploads the firmware archive at `filePath`, streamed from disk, keeping the miner's settings.
    virtual QCoro::Task<void> updateFirmware(QString filePath, ProgressFunction onProgress) = 0;

private:
    QString ip_;
    qint64 intCode_;
    int notRespondingCount_ = 0;
};

using MinerPtr = std::shared_ptr<BaseMiner>;
// Known miners by address text.
using MinersMap = QMap<QString, MinerPtr>;

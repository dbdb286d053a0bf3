/*
 * A command given to run() goes through runOnFake to the method that carries it out, which only
 * appends its own name to a public log. A test gives commands and then compares the log, in order.
 * No logged command changes a reading, so a test that needs another firmware afterwards sets it
 * with setFirmware.
 */
#pragma once

// A small miner for the configure screen's tests: fixed readings, and a log of the commands it
// was given instead of any network work.

#include "core/miners/base_miner.h"
#include "support/fake_commands.h"

#include <QStringList>
#include <memory>

class ConfigureFakeMiner : public BaseMiner {
public:
    // Each reading is optional: pass std::nullopt to make a miner that lacks it, or leave the
    // argument out for the usual S19.
    explicit ConfigureFakeMiner(QString ip, std::optional<QString> model = QStringLiteral("S19"),
                                std::optional<QString> installType = QStringLiteral("sd"),
                                std::optional<QString> platform = QStringLiteral("xil"),
                                std::optional<QString> firmware = QStringLiteral("1.0"))
        : BaseMiner(std::move(ip)) {
        MinerReadings& r = ownReadings();
        r.model = std::move(model);
        r.installType = std::move(installType);
        r.platform = std::move(platform);
        r.firmware = std::move(firmware);
        r.unlocked = true;
        // During construction this virtual call reaches this class's kindName(), not one a further
        // subclass may override.
        r.kindName = kindName();
    }

    QString kindName() const override { return QStringLiteral("ConfigureFakeMiner"); }

    void setFirmware(std::optional<QString> firmware) { ownReadings().firmware = std::move(firmware); }

    QCoro::Task<void> updateStatisticsInfo(bool) override { co_return; }
    // Nothing to do: the constructor has already marked the miner as unlocked.
    QCoro::Task<void> unlock(std::optional<QString>, std::optional<QString>) override { co_return; }
    bool supports(CommandKind kind) const override { return fakeFirmwareSupports(kind); }
    QCoro::Task<void> run(MinerCommand command) override { return runOnFake(*this, command); }
    QCoro::Task<void> reboot() { return record(QStringLiteral("reboot")); }
    QCoro::Task<void> start() { return record(QStringLiteral("start")); }
    QCoro::Task<void> stop() { return record(QStringLiteral("stop")); }
    QCoro::Task<void> restart() { return record(QStringLiteral("restart")); }
    QCoro::Task<void> removeFirmware() { return record(QStringLiteral("removeFirmware")); }
    // The arguments are dropped, here and in the methods below, so the log proves that a command
    // came but not what it carried.
    QCoro::Task<void> changePools(QList<std::optional<BaseMinerPool>>) {
        return record(QStringLiteral("changePools"));
    }
    QCoro::Task<void> changePassword(QString, QString) { return record(QStringLiteral("changePassword")); }
    QCoro::Task<void> addApiKey(QString, QString) { return record(QStringLiteral("addApiKey")); }
    QCoro::Task<void> deleteApiKey(QString) { return record(QStringLiteral("deleteApiKey")); }
    // The progress function is never called; FakeMiner is the fake that reports progress.
    QCoro::Task<void> updateFirmware(FirmwareArchivePtr, ProgressFunction) {
        return record(QStringLiteral("updateFirmware"));
    }

    // Names of the methods reached, not of the command kinds: a sleep is logged as "stop" and a
    // wake as "start".
    QStringList commands;

private:
    // A QCoro task starts at once and this one never suspends, so the entry is in the log before
    // the caller gets the task back.
    QCoro::Task<void> record(QString command) {
        commands.append(command);
        co_return;
    }
};

// Repeats the constructor's defaults, so change both together. fake_miner.h has a fakeMiner too;
// with both headers included, a call with only an address would be ambiguous.
inline std::shared_ptr<ConfigureFakeMiner>
fakeMiner(const QString& ip, std::optional<QString> model = QStringLiteral("S19"),
          std::optional<QString> installType = QStringLiteral("sd"),
          std::optional<QString> platform = QStringLiteral("xil"),
          std::optional<QString> firmware = QStringLiteral("1.0")) {
    return std::make_shared<ConfigureFakeMiner>(ip, std::move(model), std::move(installType),
                                                std::move(platform), std::move(firmware));
}

#pragma once

// The commands of the stock firmware driver, as the command route reaches them: the one place to
// wire this driver into the driver registry and the command catalogue. Each takes the miner's
// address and runs on the calling worker thread; a failure is a StockWebException for that miner
// alone (a refused password says so, see credentialsRefused()).
//
// Readings stay with the cgminer API (port 4028), which this firmware serves as any cgminer
// device; this driver adds only what the web interface can do.

#include "core/protocol/stock_web/stock_web_client.h"
#include "core/values/miner_values.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

// The web interface's login. The factory values are those the maker ships and documents; an
// operator who changed them gives them here.
struct StockWebSettings {
    static constexpr const char* factoryUsername = "root";
    static constexpr const char* factoryPassword = "root";

    QString username = QString::fromLatin1(factoryUsername);
    QString password = QString::fromLatin1(factoryPassword);
};

class StockWebCommands {
public:
    StockWebCommands() = default;
    explicit StockWebCommands(StockWebSettings settings, StockWebClient client = {})
        : settings_(std::move(settings)), client_(std::move(client)) {}

    const StockWebSettings& settings() const { return settings_; }

    QCoro::Task<void> reboot(QString ip) const;
    // The locate light ("blink").
    QCoro::Task<void> setLocate(QString ip, bool on) const;
    QCoro::Task<bool> locateState(QString ip) const;
    // Position i of `pools` goes to the miner's pool slot i; an absent position keeps that slot.
    // Every other setting of the configuration is sent back as the miner has it.
    QCoro::Task<void> changePools(QString ip, QList<std::optional<BaseMinerPool>> pools) const;
    // Sleep (work mode 1) or wake (work mode 0), every other setting kept.
    QCoro::Task<void> setSleep(QString ip, bool asleep) const;
    QCoro::Task<bool> sleeping(QString ip) const;
    // Changes the web login's password from the settings' one to `newPassword`.
    QCoro::Task<void> changePassword(QString ip, QString newPassword) const;
    QCoro::Task<StockSystemInfoDto> systemInfo(QString ip) const;

private:
    DigestCredentials credentials() const { return {settings_.username, settings_.password}; }

    StockWebSettings settings_;
    StockWebClient client_;
};

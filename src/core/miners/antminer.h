#pragma once

// A miner whose firmware offers the HTTP API under /api/v1/: found through its info, refreshed
// through its summary (and status), and the only kind that accepts commands. It carries the
// authentication (a bearer token obtained with the password, or an API key) every later request
// presents. Lives on the main thread; its requests run in the worker pool.

#include "core/miners/base_miner.h"
#include "core/miners/miner_clients.h"
#include "core/protocol/firmware/antminer_api.h"
#include "core/protocol/firmware/antminer_config_dto.h"
#include "core/protocol/firmware/antminer_monitoring_dto.h"
#include "core/protocol/firmware/antminer_requests.h"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class Antminer : public BaseMiner, public std::enable_shared_from_this<Antminer> {
public:
    // Talks through the clients' AntminerApi; opens its dashboard through `clients->openUrl`. Without
    // clients the miner only holds readings: every exchange fails.
    explicit Antminer(QString ip, MinerClientsPtr clients = nullptr);

    // The firmware probe of a discovery: nullptr when `existing` is another kind of miner or the
    // address gives no info; otherwise `existing` (or a new miner) with the info stored and its
    // summary and status read. When the info names another device than `existing`'s, the result is
    // a new miner: the old one's authentication never reaches the device now at its address.
    static QCoro::Task<MinerPtr> discoverMiner(MinerClientsPtr clients, QString ip,
                                               MinerPtr existing = nullptr);

    const std::optional<AntminerInfoDto>& info() const { return info_; }
    const std::optional<AntminerStatusDto>& status() const { return status_; }
    // Decoded from the kept answers at each call (only the configure screens look at them); absent
    // until a settings read succeeded.
    std::optional<AntminerViewConfigDto> settings() const;
    const std::optional<AuthHeader>& authHeader() const { return authHeader_; }
    // Where this miner's firmware requests go, with its current authentication while the device at
    // the address is known to be this miner (see identityConfirmed()).
    AntminerEndpoint endpoint() const {
        return {ip(), identityConfirmed_ ? authHeader_ : std::optional<AuthHeader>()};
    }
    // What tells this device from another at the same address: its MAC as the info reports it,
    // else its model text; absent without either.
    static std::optional<QString> identityOf(const AntminerInfoDto& info);
    // Whether the device answering at the address is known to be this one: true from its discovery
    // until an exchange with it goes unanswered, then again once a discovery reads the same
    // identity (or the operator unlocks it). The authentication travels only while it is true.
    bool identityConfirmed() const { return identityConfirmed_; }
    void setInfo(std::optional<AntminerInfoDto> info);
    void setStatus(std::optional<AntminerStatusDto> status);
    void setAuthHeader(std::optional<AuthHeader> header) { authHeader_ = std::move(header); }

    std::optional<std::function<void()>> openDashboard() const override;
    static inline const QString driverName = QStringLiteral("Antminer");
    QString kindName() const override { return driverName; }
    // From the status: a reboot outranks a restart.
    std::optional<QString> restartNeeded() const override;
    // "<address> | <model>" ("null" without a model).
    QString toString() const;

    // Stores a summary answer as a refresh does: its readings, not the summary itself (the rates of
    // the chains in the unit of the info held now).
    void applySummary(const AntminerMinerSummaryDto& summary);

    // Refreshes the summary; with `updateStatus` also the status, both at once. Never throws. The
    // first status that says unlocked starts a settings read in the background.
    QCoro::Task<void> updateStatisticsInfo(bool updateStatus = false) override;
    // Reads the settings and the layout when the status says unlocked.
    QCoro::Task<void> updateSettingsInfo();
    // Reads the settings and the layout now, whatever the status says: true when the device gave
    // its settings. A failed read keeps the copy held so far (and a failed layout read its layout).
    QCoro::Task<bool> readSettings();

    // Authenticates with the password (a token) and/or the API key (which wins), then checks with a
    // status read that the device accepts it. A refused password keeps the header held so far, so
    // an unlocked miner stays unlocked; without an API key beside it the refusal is still thrown.
    // Otherwise throws the token request's failure, or "Miner was not unlocked".
    QCoro::Task<void> unlock(std::optional<QString> password, std::optional<QString> apiKey) override;

    // Every command of the catalogue but locate (the firmware's API has no locate light); sleep and
    // wake are its stop and start of mining.
    static bool takes(CommandKind kind);
    bool supports(CommandKind kind) const override { return takes(kind); }
    QCoro::Task<void> run(MinerCommand command) override;

    QCoro::Task<void> reboot();
    QCoro::Task<void> start();
    QCoro::Task<void> stop();
    QCoro::Task<void> restart();
    QCoro::Task<void> removeFirmware();
    // One entry per pool position; an absent entry keeps the device's pool at that position. The
    // device's current pools are read first whenever an entry is absent, so a kept pool is sent back
    // as the device has it now; when they cannot be read, nothing is sent and the change fails (the
    // held settings stay). After the write the held settings are read again.
    QCoro::Task<void> changePools(QList<std::optional<BaseMinerPool>> pools);
    // Writes the new password, then unlocks with it. When only the unlock fails, throws "password
    // changed; unlock with the new password failed: …" and drops a token of the old password.
    QCoro::Task<void> changePassword(QString currentPassword, QString newPassword);
    QCoro::Task<void> addApiKey(QString key, QString description);
    QCoro::Task<void> deleteApiKey(QString key);
    // Always asks the device to keep its settings.
    QCoro::Task<void> updateFirmware(FirmwareArchivePtr archive, ProgressFunction onProgress);
    // Writes the settings, then reads them back so the held copy is the device's.
    QCoro::Task<void> updateSettings(AntminerInputConfigDto config);

private:
    // The readings the info and status held now give, with what the last summary said.
    void fillReadings();
    // Throws when the miner has no clients.
    AntminerApi& api() const;
    // Reads the summary for the read numbered `reading` (see readingsStarted_).
    QCoro::Task<void> refreshSummary(quint64 reading);
    // After a successful write: the held settings become the device's (kept as they were when the
    // read fails).
    QCoro::Task<void> refreshSettingsAfterWrite();
    void startBackgroundSettingsRead();

    MinerClientsPtr clients_;
    std::optional<AntminerInfoDto> info_;
    // Of the last summary, what the info and status are read together with.
    std::optional<QString> summaryModel_;
    QString summaryState_;
    std::optional<AntminerStatusDto> status_;
    // The settings and layout answers as sent, compressed: decoded they take many times the room,
    // for every unlocked miner of the fleet.
    QByteArray settingsText_;
    QByteArray layoutText_;
    std::optional<AuthHeader> authHeader_;
    bool identityConfirmed_ = true;
    bool settingsReadRunning_ = false;
    // Two reads of the same miner may be under way at once (the loop's refresh and a scan's probe
    // of a known miner), and the answer of the one that started first may come last. Reads are
    // numbered as they start; a summary or status answer is applied only when no later read's
    // answer of that part has been, so the newest reading stays and its silence count with it.
    quint64 readingsStarted_ = 0;
    quint64 summaryReading_ = 0;
    quint64 statusReading_ = 0;
};

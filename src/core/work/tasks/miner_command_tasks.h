#pragma once

// The device commands the operator gives to a group of miners. Each is a notifiable task, not
// quiet (priority 10), one miner operation per miner; a miner of a refused kind fails at once,
// before any network work.

#include "core/work/tasks/base_notifiable_task.h"

namespace TaskTexts {
inline const QString operationNotSupported = QStringLiteral("Operation is not supported");
inline const QString thisOperationNotSupported = QStringLiteral("This operation is not supported");
inline const QString noMiner = QStringLiteral("No miner to work on");
inline const QString outsideCredentialRanges =
    QStringLiteral("Not sent: the address lies outside the ranges of the remembered credentials");
} // namespace TaskTexts

class MinerCommandTask : public BaseNotifiableTask {
public:
    MinerCommandTask(MinersMap miners, QString name, bool detailed = false)
        : BaseNotifiableTask(std::move(miners), false, std::move(name), detailed) {}

    QCoro::Task<MinerPtr> iterate(qint64 i, MinerPtr miner) override;

protected:
    // The refusal text for a miner of a kind this command does not support.
    virtual std::optional<QString> refusal(const BaseMiner& miner) const {
        if (!miner.takesCommands())
            return TaskTexts::operationNotSupported;
        return std::nullopt;
    }
    virtual QCoro::Task<void> operate(qint64 i, BaseMiner& miner) = 0;
};

class RebootTask : public MinerCommandTask {
public:
    std::optional<QString> busyText() const override { return QStringLiteral("rebooting…"); }
    explicit RebootTask(MinersMap miners) : MinerCommandTask(std::move(miners), QStringLiteral("Reboot")) {}

protected:
    QCoro::Task<void> operate(qint64, BaseMiner& miner) override { return miner.reboot(); }
};

class StartTask : public MinerCommandTask {
public:
    std::optional<QString> busyText() const override { return QStringLiteral("starting mining…"); }
    explicit StartTask(MinersMap miners) : MinerCommandTask(std::move(miners), QStringLiteral("Start")) {}

protected:
    QCoro::Task<void> operate(qint64, BaseMiner& miner) override { return miner.start(); }
};

class StopTask : public MinerCommandTask {
public:
    std::optional<QString> busyText() const override { return QStringLiteral("stopping mining…"); }
    explicit StopTask(MinersMap miners) : MinerCommandTask(std::move(miners), QStringLiteral("Stop")) {}

protected:
    QCoro::Task<void> operate(qint64, BaseMiner& miner) override { return miner.stop(); }
};

class RestartTask : public MinerCommandTask {
public:
    std::optional<QString> busyText() const override { return QStringLiteral("restarting…"); }
    explicit RestartTask(MinersMap miners) : MinerCommandTask(std::move(miners), QStringLiteral("Restart")) {}

protected:
    QCoro::Task<void> operate(qint64, BaseMiner& miner) override { return miner.restart(); }
};

// Pools for slots 1, 2 and 3; an absent entry keeps that slot as the miner has it.
class ChangePoolsTask : public MinerCommandTask {
public:
    std::optional<QString> busyText() const override { return QStringLiteral("changing pools…"); }
    ChangePoolsTask(MinersMap miners, QList<std::optional<BaseMinerPool>> pools)
        : MinerCommandTask(std::move(miners), QStringLiteral("Change pools")), pools_(std::move(pools)) {}
    const QList<std::optional<BaseMinerPool>>& pools() const { return pools_; }

protected:
    QCoro::Task<void> operate(qint64, BaseMiner& miner) override { return miner.changePools(pools_); }

private:
    QList<std::optional<BaseMinerPool>> pools_;
};

class ChangePasswordTask : public MinerCommandTask {
public:
    std::optional<QString> busyText() const override { return QStringLiteral("changing password…"); }
    ChangePasswordTask(MinersMap miners, QString currentPassword, QString newPassword)
        : MinerCommandTask(std::move(miners), QStringLiteral("Change password")),
          currentPassword_(std::move(currentPassword)), newPassword_(std::move(newPassword)) {}

protected:
    QCoro::Task<void> operate(qint64, BaseMiner& miner) override {
        return miner.changePassword(currentPassword_, newPassword_);
    }

private:
    QString currentPassword_;
    QString newPassword_;
};

class AddApiKeyTask : public MinerCommandTask {
public:
    std::optional<QString> busyText() const override { return QStringLiteral("adding API key…"); }
    AddApiKeyTask(MinersMap miners, QString key, QString description)
        : MinerCommandTask(std::move(miners), QStringLiteral("Add api key")), key_(std::move(key)),
          description_(std::move(description)) {}

protected:
    QCoro::Task<void> operate(qint64, BaseMiner& miner) override {
        return miner.addApiKey(key_, description_);
    }

private:
    QString key_;
    QString description_;
};

class RemoveApiKeyTask : public MinerCommandTask {
public:
    std::optional<QString> busyText() const override { return QStringLiteral("removing API key…"); }
    RemoveApiKeyTask(MinersMap miners, QString key)
        : MinerCommandTask(std::move(miners), QStringLiteral("Remove api key")), key_(std::move(key)) {}

protected:
    QCoro::Task<void> operate(qint64, BaseMiner& miner) override { return miner.deleteApiKey(key_); }

private:
    QString key_;
};

class RemoveFirmwareTask : public MinerCommandTask {
public:
    std::optional<QString> busyText() const override { return QStringLiteral("removing firmware…"); }
    explicit RemoveFirmwareTask(MinersMap miners)
        : MinerCommandTask(std::move(miners), QStringLiteral("Remove firmware")) {}

protected:
    QCoro::Task<void> operate(qint64, BaseMiner& miner) override { return miner.removeFirmware(); }
};

// Uploads a firmware archive to every miner, keeping their settings, with per-miner progress
// (the detailed processing card). `threadAmount` bounds the uploads running at once (0: only the
// general bound on iterations in flight). Every iteration ends with its progress at 1, failed or not.
class UpdateFirmwareTask : public MinerCommandTask {
public:
    std::optional<QString> busyText() const override { return QStringLiteral("updating firmware…"); }
    UpdateFirmwareTask(MinersMap miners, FirmwareArchivePtr archive, int threadAmount = 0);

    // Every miner receives the bytes of this one open, hashed file; let go (and the file closed)
    // once every iteration has ended, while the task stays in the history.
    const FirmwareArchivePtr& archive() const { return archive_; }
    // "Archive NAME, SHA-256 HEX".
    std::optional<QString> details() const override { return details_; }
    int threadAmount() const { return threadAmount_; }

    QCoro::Task<MinerPtr> iterate(qint64 i, MinerPtr miner) override;

protected:
    QCoro::Task<void> operate(qint64 i, BaseMiner& miner) override;
    void onIterationRecorded() override;

private:
    FirmwareArchivePtr archive_;
    std::optional<QString> details_;
    int threadAmount_;
};

// Writes the given settings to every firmware miner; any other kind fails with "This operation
// is not supported". The settings record and the firmware miner type are parameters so the task
// does not depend on the firmware protocol's headers; TAntminer must offer
// `QCoro::Task<void> updateSettings(TSettings)`.
template <typename TSettings, typename TAntminer>
class AntminerCloneSettingsTaskOf : public BaseNotifiableTask {
public:
    static inline const QString taskName = QStringLiteral("Clone settings");

    AntminerCloneSettingsTaskOf(MinersMap miners, TSettings settings)
        : BaseNotifiableTask(std::move(miners), false, taskName), settings_(std::move(settings)) {}

    const TSettings& settings() const { return settings_; }
    std::optional<QString> busyText() const override { return QStringLiteral("writing settings…"); }

    QCoro::Task<MinerPtr> iterate(qint64, MinerPtr miner) override {
        auto* antminer = dynamic_cast<TAntminer*>(miner.get());
        if (!antminer)
            throw AppException(TaskTexts::thisOperationNotSupported);
        const MinerHold hold(miner, busyText());
        // Waits for the write so that a failed update is recorded for the miner and the restart
        // that follows in the same composite task is sent only after the settings were written.
        co_await antminer->updateSettings(settings_);
        co_return miner;
    }

private:
    TSettings settings_;
};

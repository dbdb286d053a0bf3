#pragma once

// The device commands the operator gives to a group of miners. Each is a notifiable task, not
// quiet (priority 10), one miner operation per miner; a miner of a kind that does not take the
// command fails at once, before any network work.

#include "core/util/app_exception.h"
#include "core/work/tasks/base_notifiable_task.h"

namespace TaskTexts {
inline const QString operationNotSupported = QStringLiteral("Operation is not supported");
inline const QString thisOperationNotSupported = QStringLiteral("This operation is not supported");
inline const QString noMiner = QStringLiteral("No miner to work on");
inline const QString outsideCredentialRanges =
    QStringLiteral("Not sent: the address lies outside the ranges of the remembered credentials");
} // namespace TaskTexts

// One command of the catalogue over a group of miners: the card and history name, the busy text
// and the per-miner progress card come from its entry. A miner whose kind does not take the
// command fails with notSupportedBy() before anything is sent.
class CommandTask : public BaseNotifiableTask {
public:
    CommandTask(MinersMap miners, MinerCommand command)
        : BaseNotifiableTask(std::move(miners), false, command.entry().taskName, command.entry().detailed),
          command_(std::move(command)) {}

    const MinerCommand& command() const { return command_; }
    std::optional<QString> busyText() const override { return command_.entry().busyText; }

    QCoro::Task<MinerPtr> iterate(qint64 i, MinerPtr miner) override;

protected:
    // Sends the command to a miner that takes it.
    virtual QCoro::Task<void> operate(qint64 i, BaseMiner& miner);

private:
    MinerCommand command_;
};

// Uploads a firmware archive to every miner, keeping their settings, with per-miner progress
// (the detailed processing card). `threadAmount` bounds the uploads running at once (0: only the
// general bound on iterations in flight). Every iteration ends with its progress at 1, failed or not.
class UpdateFirmwareTask : public CommandTask {
public:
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

// The task of one catalogue command: a CommandTask, or for a firmware update its upload task.
std::shared_ptr<CommandTask> makeCommandTask(const TaskEnvironment& environment, MinersMap miners,
                                             MinerCommand command);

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

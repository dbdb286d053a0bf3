#pragma once

#include "core/work/tasks/base_notifiable_task.h"

// Unlocks the management interface of firmware miners with a password and/or an API key.
// A cgminer device fails with "Operation is not supported".
class UnlockTask : public BaseNotifiableTask {
public:
    static inline const QString taskName = QStringLiteral("Unlock");

    UnlockTask(MinersMap miners, std::optional<QString> password, std::optional<QString> apiKey,
               bool quiet = false)
        : BaseNotifiableTask(std::move(miners), quiet, taskName), unlockPassword_(std::move(password)),
          unlockApiKey_(std::move(apiKey)) {}

    const std::optional<QString>& unlockPassword() const { return unlockPassword_; }
    const std::optional<QString>& unlockApiKey() const { return unlockApiKey_; }

    QCoro::Task<MinerPtr> iterate(qint64 i, MinerPtr miner) override;
    std::optional<QString> busyText() const override {
        if (quiet())
            return std::nullopt;
        return QStringLiteral("unlocking…");
    }

private:
    std::optional<QString> unlockPassword_;
    std::optional<QString> unlockApiKey_;
};

#pragma once

#include "core/work/tasks/base_notifiable_task.h"

#include <QStringList>
#include <functional>

// A password and/or an API key to unlock with.
struct UnlockCredentials {
    std::optional<QString> password;
    std::optional<QString> apiKey;
    bool isEmpty() const { return !password && !apiKey; }
};

// Which credentials a miner may be sent, or absent when it may be sent none.
using UnlockCredentialsFor = std::function<std::optional<UnlockCredentials>(const BaseMiner&)>;

// Unlocks the management interface of firmware miners with a password and/or an API key.
// A cgminer device fails with "Operation is not supported".
class UnlockTask : public BaseNotifiableTask {
public:
    static inline const QString taskName = QStringLiteral("Unlock");

    UnlockTask(MinersMap miners, std::optional<QString> password, std::optional<QString> apiKey,
               bool quiet = false)
        : BaseNotifiableTask(std::move(miners), quiet, taskName), unlockPassword_(std::move(password)),
          unlockApiKey_(std::move(apiKey)) {}
    // Each miner gets what `credentialsFor` gives it; a miner it gives none is left as it is,
    // sent nothing.
    UnlockTask(MinersMap miners, UnlockCredentialsFor credentialsFor, bool quiet)
        : BaseNotifiableTask(std::move(miners), quiet, taskName), credentialsFor_(std::move(credentialsFor)) {
    }

    const std::optional<QString>& unlockPassword() const { return unlockPassword_; }
    const std::optional<QString>& unlockApiKey() const { return unlockApiKey_; }
    // The addresses credentials were sent to, in the order they went (whatever the miner answered).
    const QStringList& sentTo() const { return sentTo_; }

    QCoro::Task<MinerPtr> iterate(qint64 i, MinerPtr miner) override;
    std::optional<QString> busyText() const override {
        if (quiet())
            return std::nullopt;
        return QStringLiteral("unlocking…");
    }

private:
    std::optional<QString> unlockPassword_;
    std::optional<QString> unlockApiKey_;
    UnlockCredentialsFor credentialsFor_;
    QStringList sentTo_;
};

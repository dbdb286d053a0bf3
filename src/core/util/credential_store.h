#pragma once

// A place for secrets other than a plain file: the system's credential store (the Secret Service
// of the desktop session on Linux, the Credential Manager on Windows). Its answers arrive later:
// the store may sit behind another process that asks the operator first.

#include <QCoro/QCoroTask>

#include <QString>

class CredentialStore {
public:
    enum class Outcome {
        done,
        // Nothing is kept under the key.
        notFound,
        // No store, or one that refused or failed: `error` says why.
        unavailable,
    };
    struct Answer {
        Outcome outcome = Outcome::unavailable;
        QString secret; // the secret read, for a read that is done
        QString error;
    };

    virtual ~CredentialStore() = default;
    virtual QCoro::Task<Answer> read(QString key) = 0;
    virtual QCoro::Task<Answer> write(QString key, QString secret) = 0;
    // Done also when nothing was kept under the key.
    virtual QCoro::Task<Answer> remove(QString key) = 0;
};

// The system's store, through QtKeychain, with the secrets of this program under `service`.
// Never falls back to a plain file of its own: where no store exists, it answers unavailable.
class SystemCredentialStore final : public CredentialStore {
public:
    explicit SystemCredentialStore(QString service);
    QCoro::Task<Answer> read(QString key) override;
    QCoro::Task<Answer> write(QString key, QString secret) override;
    QCoro::Task<Answer> remove(QString key) override;

private:
    QString service_;
};

#pragma once

// The password tried on newly found miners, kept in the system's credential store. The settings
// file holds it only where no store exists (the operator is told once) or as an older version
// left it (moved into the store at start, and out of the file). The store answers later, so the
// password in force is what the settings file gives at once (or the factory value) until load()
// has read the store; `changed` tells the new one.

#include "core/util/credential_store.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <memory>

class AppSettings;

class DefaultUnlockPassword : public QObject {
    Q_OBJECT
public:
    // The key of the password in the credential store.
    static inline const QString storeKey = QStringLiteral("defaultUnlockPassword");

    DefaultUnlockPassword(std::shared_ptr<AppSettings> settings, std::shared_ptr<CredentialStore> store,
                          QObject* parent = nullptr);

    const QString& value() const { return value_; }

    // Reads the password from the store, or moves the one in the settings file into it. Asks the
    // store nothing when no password was ever put there.
    QCoro::Task<void> load();
    // Keeps a new password (empty or the factory value: back to the factory value) in the store,
    // or in the settings file where the store is unavailable.
    QCoro::Task<void> set(QString password);

Q_SIGNALS:
    void changed(const QString& password);
    // For the operator: the password is kept in the settings file for want of a store (said once
    // for as long as that lasts), or the stored one could not be read.
    void notice(const QString& text);

private:
    static QCoro::Task<void> loadInto(QPointer<DefaultUnlockPassword> self,
                                      std::shared_ptr<AppSettings> settings,
                                      std::shared_ptr<CredentialStore> store);
    static QCoro::Task<void> keep(QPointer<DefaultUnlockPassword> self, std::shared_ptr<AppSettings> settings,
                                  std::shared_ptr<CredentialStore> store, QString password);
    // Keeps `password` in the settings file, telling the operator why unless told already.
    static void keepInFile(DefaultUnlockPassword* self, AppSettings& settings, const QString& password,
                           const QString& storeError);
    void adopt(const QString& password);

    std::shared_ptr<AppSettings> settings_;
    std::shared_ptr<CredentialStore> store_;
    QString value_;
};

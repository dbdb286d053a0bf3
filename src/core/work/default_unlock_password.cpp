#include "core/work/default_unlock_password.h"

#include "core/work/app_settings.h"

#include <QDir>

DefaultUnlockPassword::DefaultUnlockPassword(std::shared_ptr<AppSettings> settings,
                                             std::shared_ptr<CredentialStore> store, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), store_(std::move(store)),
      value_(settings_->unlockPasswordInFile().value_or(AppSettings::factoryUnlockPassword)) {}

QCoro::Task<void> DefaultUnlockPassword::load() {
    return loadInto(QPointer(this), settings_, store_);
}

QCoro::Task<void> DefaultUnlockPassword::set(QString password) {
    if (password.isEmpty())
        password = AppSettings::factoryUnlockPassword;
    return keep(QPointer(this), settings_, store_, std::move(password));
}

void DefaultUnlockPassword::adopt(const QString& password) {
    if (password == value_)
        return;
    value_ = password;
    Q_EMIT changed(value_);
}

QCoro::Task<void> DefaultUnlockPassword::loadInto(QPointer<DefaultUnlockPassword> self,
                                                  std::shared_ptr<AppSettings> settings,
                                                  std::shared_ptr<CredentialStore> store) {
    if (const auto inFile = settings->unlockPasswordInFile()) {
        co_await keep(self, settings, store, *inFile);
        co_return;
    }
    if (!settings->unlockPasswordInCredentialStore())
        co_return; // the factory value
    const CredentialStore::Answer answer = co_await store->read(storeKey);
    if (!self)
        co_return;
    switch (answer.outcome) {
    case CredentialStore::Outcome::done:
        self->adopt(answer.secret);
        break;
    case CredentialStore::Outcome::notFound:
        // Taken out of the store by other means: the factory value again.
        settings->setUnlockPasswordInCredentialStore(false);
        break;
    case CredentialStore::Outcome::unavailable:
        Q_EMIT self->notice(
            QStringLiteral("The default unlock password could not be read from the system's credential store "
                           "(%1). Until it can, the factory password is tried on newly found miners.")
                .arg(answer.error));
        break;
    }
}

QCoro::Task<void> DefaultUnlockPassword::keep(QPointer<DefaultUnlockPassword> self,
                                              std::shared_ptr<AppSettings> settings,
                                              std::shared_ptr<CredentialStore> store, QString password) {
    if (password == AppSettings::factoryUnlockPassword) {
        settings->setUnlockPasswordInFile(std::nullopt);
        if (settings->unlockPasswordInCredentialStore()) {
            const CredentialStore::Answer removed = co_await store->remove(storeKey);
            // A copy left in an unavailable store is never read: the mark below is what counts.
            Q_UNUSED(removed);
            settings->setUnlockPasswordInCredentialStore(false);
        }
        if (self)
            self->adopt(password);
        co_return;
    }
    const CredentialStore::Answer written = co_await store->write(storeKey, password);
    if (written.outcome == CredentialStore::Outcome::done) {
        settings->setUnlockPasswordInCredentialStore(true);
        settings->setUnlockPasswordInFile(std::nullopt);
        // Should the store go away again, the operator is told again.
        settings->setToldOfPasswordInFile(false);
    } else {
        settings->setUnlockPasswordInCredentialStore(false);
        keepInFile(self, *settings, password, written.error);
    }
    if (self)
        self->adopt(password);
}

void DefaultUnlockPassword::keepInFile(DefaultUnlockPassword* self, AppSettings& settings,
                                       const QString& password, const QString& storeError) {
    settings.setUnlockPasswordInFile(password);
    if (settings.toldOfPasswordInFile() || !self)
        return;
    settings.setToldOfPasswordInFile(true);
    Q_EMIT self->notice(
        QStringLiteral(
            "No system credential store is available (%1). The default unlock password is kept in the "
            "settings file %2 instead, readable by your user only.")
            .arg(storeError, QDir::toNativeSeparators(settings.fileName())));
}

#include "core/work/app_settings.h"

#include <QFile>
#include <QSettings>

namespace {
const QString passwordKey = QStringLiteral("unlock/defaultPassword");
const QString passwordInStoreKey = QStringLiteral("unlock/defaultPasswordInCredentialStore");
const QString toldOfFileKey = QStringLiteral("unlock/toldOfPasswordInFile");
const QString inFlightKey = QStringLiteral("tasks/maxIterationsInFlight");
} // namespace

AppSettings::AppSettings() : settings_(std::make_unique<QSettings>()) {}

AppSettings::AppSettings(const QString& iniFilePath)
    : settings_(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat)) {}

AppSettings::~AppSettings() = default;

std::optional<QString> AppSettings::unlockPasswordInFile() const {
    const QString stored = settings_->value(passwordKey).toString();
    if (stored.isEmpty())
        return std::nullopt;
    return stored;
}

void AppSettings::setUnlockPasswordInFile(const std::optional<QString>& password) {
    if (!password || password->isEmpty() || *password == factoryUnlockPassword)
        settings_->remove(passwordKey);
    else
        settings_->setValue(passwordKey, *password);
    sync();
}

bool AppSettings::unlockPasswordInCredentialStore() const {
    return settings_->value(passwordInStoreKey).toBool();
}

void AppSettings::setUnlockPasswordInCredentialStore(bool stored) {
    if (stored)
        settings_->setValue(passwordInStoreKey, true);
    else
        settings_->remove(passwordInStoreKey);
    sync();
}

bool AppSettings::toldOfPasswordInFile() const {
    return settings_->value(toldOfFileKey).toBool();
}

void AppSettings::setToldOfPasswordInFile(bool told) {
    if (told)
        settings_->setValue(toldOfFileKey, true);
    else
        settings_->remove(toldOfFileKey);
    sync();
}

QString AppSettings::fileName() const {
    return settings_->fileName();
}

int AppSettings::maxIterationsInFlight() const {
    bool ok = false;
    const int stored = settings_->value(inFlightKey).toInt(&ok);
    // A missing key or a text that is no number leaves ok false; zero and negative numbers are
    // refused too, so the result is at least 1.
    return ok && stored > 0 ? stored : factoryMaxIterationsInFlight;
}

std::optional<int> AppSettings::explicitMaxIterationsInFlight() const {
    bool ok = false;
    const int stored = settings_->value(inFlightKey).toInt(&ok);
    if (ok && stored > 0)
        return stored;
    return std::nullopt;
}

void AppSettings::setMaxIterationsInFlight(int limit) {
    if (limit <= 0)
        settings_->remove(inFlightKey);
    else
        settings_->setValue(inFlightKey, limit);
    sync();
}

void AppSettings::sync() {
    // Written first: the file may not exist until now, and permissions can only be set on an
    // existing file.
    settings_->sync();
    restrictFile();
}

void AppSettings::restrictFile() {
    if (settings_->format() == QSettings::NativeFormat && !QFile::exists(settings_->fileName()))
        return; // the registry: no file to protect
    if (QFile::exists(settings_->fileName()))
        QFile::setPermissions(settings_->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// --- Where credentials go without the operator's word for each miner ---

namespace {
const QString quietUnlockKey = QStringLiteral("unlock/quietUnlockNewMiners");
const QString passwordRangesKey = QStringLiteral("unlock/defaultPasswordRanges");
} // namespace

bool AppSettings::quietUnlockNewMiners() const {
    return settings_->value(quietUnlockKey, true).toBool();
}

void AppSettings::setQuietUnlockNewMiners(bool on) {
    if (on)
        settings_->remove(quietUnlockKey);
    else
        settings_->setValue(quietUnlockKey, false);
    sync();
}

QStringList AppSettings::defaultPasswordRanges() const {
    QStringList ranges;
    for (const QString& text : settings_->value(passwordRangesKey).toStringList()) {
        if (!text.trimmed().isEmpty())
            ranges.append(text.trimmed());
    }
    return ranges;
}

void AppSettings::setDefaultPasswordRanges(const QStringList& ranges) {
    if (ranges.isEmpty())
        settings_->remove(passwordRangesKey);
    else
        settings_->setValue(passwordRangesKey, ranges);
    sync();
}

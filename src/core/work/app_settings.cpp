#include "core/work/app_settings.h"

#include <QFile>
#include <QSettings>

namespace {
const QString passwordKey = QStringLiteral("unlock/defaultPassword");
const QString inFlightKey = QStringLiteral("tasks/maxIterationsInFlight");
} // namespace

AppSettings::AppSettings() : settings_(std::make_unique<QSettings>()) {}

AppSettings::AppSettings(const QString& iniFilePath)
    : settings_(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat)) {}

AppSettings::~AppSettings() = default;

QString AppSettings::defaultUnlockPassword() const {
    const QString stored = settings_->value(passwordKey).toString();
    return stored.isEmpty() ? factoryUnlockPassword : stored;
}

void AppSettings::setDefaultUnlockPassword(const QString& password) {
    if (password.isEmpty() || password == factoryUnlockPassword)
        settings_->remove(passwordKey);
    else
        settings_->setValue(passwordKey, password);
    sync();
}

int AppSettings::maxIterationsInFlight() const {
    bool ok = false;
    const int stored = settings_->value(inFlightKey).toInt(&ok);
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

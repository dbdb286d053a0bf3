#pragma once

// The program's stored settings that the operator may change: kept with QSettings (the
// platform's usual place: the registry on Windows, an INI file elsewhere). The default unlock
// password belongs in the system's credential store (DefaultUnlockPassword); it is kept here only
// where no store exists, or as an older version left it. It is never logged, never written when it
// is the factory value, and the settings file is kept readable by its owner only.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QSettings;

class AppSettings {
public:
    // The password most firmware miners leave the factory with, tried on newly found miners.
    static inline const QString factoryUnlockPassword = QStringLiteral("tulip");
    // How many iterations of one task may run at once (sockets in flight) when the program cannot
    // tell what its open-file limit allows.
    static constexpr int factoryMaxIterationsInFlight = 1024;

    // The program's own settings (organisation and application name of the QCoreApplication).
    AppSettings();
    // Settings kept in the given INI file (tests, portable installs).
    explicit AppSettings(const QString& iniFilePath);
    ~AppSettings();
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // The default unlock password kept in this file; absent when none is.
    std::optional<QString> unlockPasswordInFile() const;
    // Absent, empty or the factory value: none is kept here.
    void setUnlockPasswordInFile(const std::optional<QString>& password);
    // Whether the default unlock password was put into the system's credential store (so that a
    // program with nothing stored there never asks the store at all).
    bool unlockPasswordInCredentialStore() const;
    void setUnlockPasswordInCredentialStore(bool stored);
    // Whether the operator was told that the password is kept in this file for want of a store.
    bool toldOfPasswordInFile() const;
    void setToldOfPasswordInFile(bool told);
    // The file's name, for telling the operator where the password is kept.
    QString fileName() const;

    int maxIterationsInFlight() const;
    // The operator's own bound, absent unless one is stored.
    std::optional<int> explicitMaxIterationsInFlight() const;
    // 0 or less restores the factory value.
    void setMaxIterationsInFlight(int limit);

    // Writes pending changes out.
    void sync();

    // --- Where credentials go without the operator's word for each miner ---
    // Whether newly found miners are unlocked quietly (with the credentials of the operator's last
    // unlock inside its ranges, or the default password inside its ranges); on unless turned off.
    bool quietUnlockNewMiners() const;
    void setQuietUnlockNewMiners(bool on);
    // The ranges inside which the default password is tried on newly found miners; none unless
    // the operator names some (the password goes nowhere on its own).
    QStringList defaultPasswordRanges() const;
    void setDefaultPasswordRanges(const QStringList& ranges);

private:
    void restrictFile();
    std::unique_ptr<QSettings> settings_;
};

// Where no credential store exists, the command-line program keeps the default unlock password in
// its settings file and says so on standard error, once.

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#if !defined(Q_OS_WIN)
// Windows always has its Credential Manager.
TEST(CliCredentialStore, WithoutAStoreThePasswordStaysInTheSettingsFileSaidOnce) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString config = home.filePath(QStringLiteral("config"));
    // Where Qt keeps the program's settings under XDG_CONFIG_HOME.
    const QString settingsFile = QDir(config).filePath(QStringLiteral("Vantorq/Vantorq Toolkit.conf"));
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("unlock/defaultPassword"), QStringLiteral("orchid"));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    // No session bus, and none to be started: no Secret Service.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    const QString notice = QStringLiteral("No system credential store is available");

    // Runs `serve` (which stays up) until standard error holds `until` or the wait ends, then for
    // `lingerMs` more, and gives what it printed.
    const auto serve = [&](const QString& until, int lingerMs) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VANTORQ_CLI_PATH),
                      {QStringLiteral("serve"), QStringLiteral("--ranges"), QStringLiteral("127.0.0.1"),
                       QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")});
        QString errors;
        spinUntil(
            [&] {
                errors += QString::fromUtf8(process.readAllStandardError());
                return errors.contains(until) || process.state() == QProcess::NotRunning;
            },
            30'000);
        QTest::qWait(lingerMs);
        process.terminate();
        process.waitForFinished(30'000);
        return errors + QString::fromUtf8(process.readAllStandardError());
    };

    const QString first = serve(notice, 0);
    EXPECT_EQ(first.count(notice), 1) << first.toStdString();
    EXPECT_TRUE(first.contains(settingsFile)) << first.toStdString();
    EXPECT_FALSE(first.contains(QStringLiteral("orchid")));
    EXPECT_EQ(QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("unlock/defaultPassword")),
              QStringLiteral("orchid"));
    EXPECT_EQ(QFile::permissions(settingsFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());

    // Said already: the next run is quiet about it (two seconds after it serves, the missing store
    // has long answered).
    const QString next = serve(QStringLiteral("Serving metrics"), 2000);
    EXPECT_TRUE(next.contains(QStringLiteral("Serving metrics"))) << next.toStdString();
    EXPECT_FALSE(next.contains(notice)) << next.toStdString();
}
#endif

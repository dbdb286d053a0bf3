// The system's credential store for real: on Linux a Secret Service (gnome-keyring) on a private
// session bus that the test starts for itself, so the operator's own keyring is never touched.
// Skipped where those programs are missing or the keyring cannot be set up.

#include "core/util/credential_store.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
const char* const secretServiceChild = "VANTORQ_SECRET_SERVICE_CHILD";
// What the child's shell ends with when the keyring could not be started or unlocked.
constexpr int keyringUnavailable = 77;
} // namespace

TEST(SystemCredentialStoreTest, KeepsReadsAndRemovesASecretInARealSecretService) {
#if defined(Q_OS_WIN)
    GTEST_SKIP() << "the Secret Service is Linux's";
#else
    if (qEnvironmentVariableIsSet(secretServiceChild)) {
        // Inside the private session: the round trip itself.
        SystemCredentialStore store(QStringLiteral("Vantorq Toolkit test"));
        const QString key = QStringLiteral("defaultUnlockPassword");
        const QString secret = QStringLiteral(" two words, grüße ");
        EXPECT_EQ(finishTask(store.read(key)).outcome, CredentialStore::Outcome::notFound);
        const auto written = finishTask(store.write(key, secret));
        ASSERT_EQ(written.outcome, CredentialStore::Outcome::done) << written.error.toStdString();
        const auto read = finishTask(store.read(key));
        ASSERT_EQ(read.outcome, CredentialStore::Outcome::done) << read.error.toStdString();
        EXPECT_EQ(read.secret, secret);
        EXPECT_EQ(finishTask(store.remove(key)).outcome, CredentialStore::Outcome::done);
        EXPECT_EQ(finishTask(store.read(key)).outcome, CredentialStore::Outcome::notFound);
        EXPECT_EQ(finishTask(store.remove(key)).outcome, CredentialStore::Outcome::done)
            << "nothing to remove";
        return;
    }
    const QString busRunner = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (busRunner.isEmpty() || keyring.isEmpty())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(secretServiceChild), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    // No display: the keyring's prompts cannot appear (and wait) anywhere.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The login keyring is made and unlocked with a password on standard input, then this test runs
    // again inside the session; the session bus and the keyring end with it.
    const QString script =
        QStringLiteral("printf vantorq | \"$1\" --unlock --components=secrets >/dev/null 2>&1 || exit %1; "
                       "shift; exec \"$@\"")
            .arg(keyringUnavailable);
    child.start(busRunner, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                            QStringLiteral("sh"), keyring, QCoreApplication::applicationFilePath(),
                            QStringLiteral("--gtest_filter=SystemCredentialStoreTest.*")});
    ASSERT_TRUE(child.waitForStarted(10'000));
    if (!child.waitForFinished(60'000)) {
        child.kill();
        child.waitForFinished();
        FAIL() << "the round trip did not end within 60 s:\n" << child.readAll().toStdString();
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (child.exitCode() == keyringUnavailable)
        GTEST_SKIP() << "the keyring could not be set up here:\n" << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
#endif
}

// Secrets read from files: taken as written but for one final line break, bounded in size, and a
// warning when other users may read the file.

#include "cli/cli_inputs.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Writes a file for one test case and returns its full path. The EXPECT inside reports a failed
// open without ending the calling test, because a function that returns a value cannot use ASSERT.
QString secretFileWith(const QTemporaryDir& dir, const QString& name, const QByteArray& content,
                       QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                              QFileDevice::WriteOwner) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // Set explicitly, since the mode a new file gets depends on the umask of whoever runs the
    // tests, and the warning tests depend on the exact bits.
    QFile::setPermissions(path, permissions);
    return path;
}

// The secret and the warnings given, or the error text.
struct SecretRead {
    // Stays empty when reading throws, which keeps a refused file apart from one whose secret
    // would be an empty string.
    std::optional<QString> secret;
    QString error;
    QStringList warnings;
};

// Turns the three ways readSecretFile answers (return value, exception, callback) into one value
// the tests can compare. Only UsageError is caught, so an exception of another type fails the
// test.
SecretRead readSecretOf(const QString& path) {
    SecretRead read;
    try {
        // The word "password" names the kind of secret in the messages, which is why the tests
        // below look for "the password file" in them.
        read.secret = CliInputs::readSecretFile(path, QStringLiteral("password"),
                                                [&](const QString& text) { read.warnings.append(text); });
    } catch (const UsageError& error) {
        read.error = error.message();
    }
    return read;
}
} // namespace

TEST(SecretFile, KeepsTheSecretAsWrittenButForOneFinalLineBreak) {
    QTemporaryDir dir;
    // At most one "\n" or "\r\n" goes: "s3cret\n\n" keeps its first break, and a lone "\r" is part
    // of the secret. The UTF-8 case is split in two literals because "\x9fe" would be read as one
    // hex escape. The last case has exactly the maximum size, which is still accepted.
    const struct {
        QByteArray content;
        QString secret;
    } cases[] = {
        {"s3cret\n", QStringLiteral("s3cret")},
        {"s3cret", QStringLiteral("s3cret")},
        {"s3cret\r\n", QStringLiteral("s3cret")},
        {" two words \n", QStringLiteral(" two words ")},
        {"\ttab\t", QStringLiteral("\ttab\t")},
        {"s3cret\n\n", QStringLiteral("s3cret\n")},
        {"s3cret\r", QStringLiteral("s3cret\r")},
        {"gr\xc3\xbc\xc3\x9f"
         "e\n",
         QStringLiteral("grüße")},
        {QByteArray(CliInputs::maxSecretFileBytes, 'x'), QString(CliInputs::maxSecretFileBytes, u'x')},
    };
    for (const auto& c : cases) {
        // Each case reuses the name "pw". Opening with WriteOnly truncates, so nothing of a longer
        // earlier secret is left behind.
        const SecretRead read = readSecretOf(secretFileWith(dir, QStringLiteral("pw"), c.content));
        EXPECT_EQ(read.secret, c.secret) << c.content.toStdString() << " " << read.error.toStdString();
        // The files have the helper's default owner-only permissions, so a warning here would be a
        // false alarm.
        EXPECT_TRUE(read.warnings.isEmpty()) << c.content.toStdString();
    }
}

TEST(SecretFile, RefusesAFileThatCannotHoldASecret) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing"));
    // One byte over the maximum is the smallest size refused. The messages spell out 4096, so a
    // change of maxSecretFileBytes needs these texts changed too. "\n" and "\r\n" count as empty
    // because emptiness is judged after the final line break is removed.
    const struct {
        QString path;
        QString error;
    } cases[] = {
        {secretFileWith(dir, QStringLiteral("big"), QByteArray(CliInputs::maxSecretFileBytes + 1, 'x')),
         QStringLiteral("is larger than 4096 bytes")},
        {secretFileWith(dir, QStringLiteral("huge"), QByteArray(1 << 20, 'x')),
         QStringLiteral("is larger than 4096 bytes")},
        {secretFileWith(dir, QStringLiteral("newline"), "\n"), QStringLiteral("is empty")},
        {secretFileWith(dir, QStringLiteral("crlf"), "\r\n"), QStringLiteral("is empty")},
        {secretFileWith(dir, QStringLiteral("empty"), ""), QStringLiteral("is empty")},
        {missing, QStringLiteral("Cannot read the password file %1").arg(missing)},
        {dir.path(), QStringLiteral("it is a folder")},
    };
    for (const auto& c : cases) {
        const SecretRead read = readSecretOf(c.path);
        EXPECT_FALSE(read.secret.has_value()) << c.path.toStdString();
        // Only a part of the message is compared, so the path and other words around it may vary.
        EXPECT_TRUE(read.error.contains(c.error)) << c.path.toStdString() << ": " << read.error.toStdString();
    }
}

#if !defined(Q_OS_WIN)
// Windows keeps no group and other bits: its files in the user's profile are the user's alone.
TEST(SecretFile, WarnsWhenGroupOrOthersMayRead) {
    QTemporaryDir dir;
    constexpr auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Only the read bits matter: write access for group and others gives no warning as long as
    // neither may read.
    const struct {
        QFileDevice::Permissions permissions;
        bool warned;
    } cases[] = {
        {owner, false},
        {QFileDevice::ReadOwner, false},
        {owner | QFileDevice::ReadGroup, true},
        {owner | QFileDevice::ReadOther, true},
        {owner | QFileDevice::WriteGroup | QFileDevice::WriteOther, false},
    };
    for (const auto& c : cases) {
        const QString path = secretFileWith(dir, QStringLiteral("pw"), "s3cret\n", c.permissions);
        const SecretRead read = readSecretOf(path);
        // The warning does not replace the result: the secret is returned in both kinds of case.
        EXPECT_EQ(read.secret, QStringLiteral("s3cret"));
        // ASSERT rather than EXPECT, because first() below must not be called on an empty list.
        ASSERT_EQ(read.warnings.size(), c.warned ? 1 : 0) << int(c.permissions);
        if (c.warned) {
            EXPECT_TRUE(read.warnings.first().contains(
                QStringLiteral("other users may read the password file %1").arg(path)))
                << read.warnings.first().toStdString();
        }
    }
}

// The program tells it on standard error and goes on; a file that is too large stops it with the
// usage exit code before any miner is asked.
TEST(SecretFile, TheProgramWarnsOnStandardErrorAndRefusesALargeFile) {
    QTemporaryDir dir;
    const QString shared = secretFileWith(dir, QStringLiteral("shared"), "s3cret\n",
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // Twice the limit of 4096 bytes.
    const QString big = secretFileWith(dir, QStringLiteral("big"), QByteArray(8192, 'x'));
    const auto run = [](const QString& file) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without this, a password set in the environment of whoever runs the tests would reach
        // the program next to the file.
        environment.remove(CliInputs::passwordVariable);
        process.setProcessEnvironment(environment);
        // Nothing listens on the address: the command fails there after the file was read.
        process.start(QStringLiteral(VANTORQ_CLI_PATH),
                      {QStringLiteral("command"), QStringLiteral("reboot"), QStringLiteral("--targets"),
                       QStringLiteral("127.0.0.1"), QStringLiteral("--password-file"), file});
        EXPECT_TRUE(process.waitForFinished(120'000));
        return std::pair{process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    };
    const auto [sharedCode, sharedErrors] = run(shared);
    // The command still cannot succeed, so the test does not ask for 0, only for something other
    // than 2, the usage exit code that the large file gets below.
    EXPECT_NE(sharedCode, 2) << sharedErrors.toStdString();
    EXPECT_TRUE(sharedErrors.contains(QStringLiteral("other users may read the password file")))
        << sharedErrors.toStdString();
    const auto [bigCode, bigErrors] = run(big);
    EXPECT_EQ(bigCode, 2);
    EXPECT_TRUE(bigErrors.contains(QStringLiteral("is larger than 4096 bytes"))) << bigErrors.toStdString();
}
#endif

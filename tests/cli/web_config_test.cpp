// The exporter web configuration (serve --web-config): the format's keys read into TLS and users,
// everything else refused with its line; and the bcrypt check behind basic authentication.

#include "cli/cli_inputs.h"
#include "cli/password_hash.h"
#include "cli/tls_files.h"
#include "cli/web_config.h"

#include <QSslCertificate>
#include <QSslKey>
#include <gtest/gtest.h>

namespace {
// What parsing `text` throws, or "" when it passes.
QString webConfigError(const QByteArray& text, const QString& directory) {
    try {
        // Relative file names are looked up in the directory given; "web.yml" is only the name
        // shown in messages, and no such file is needed.
        WebConfig::parse(text, directory, QStringLiteral("web.yml"));
    } catch (const UsageError& error) {
        return error.message();
    }
    return {};
}
} // namespace

TEST(CliWebConfig, ReadsTlsAndUsersOfTheExportersFormat) {
    if (!PasswordHash::available())
        GTEST_SKIP() << "no bcrypt on this system";
    TlsFiles files;
    ASSERT_TRUE(files.make()) << files.error.toStdString();
    // Cost 4 is the lowest bcrypt allows, which keeps this quick. The test only needs a
    // well-formed hash and does not check a password against it.
    const QByteArray hash = PasswordHash::bcrypt("s3cret", 4).value();
    // Mixes the accepted spellings on purpose: comments on their own line and after a value, the
    // "---" marker, a blank line inside a section, plain, single-quoted and double-quoted values,
    // and a quoted key with a space. cert_file and key_file are relative, client_ca_file is an
    // absolute path.
    const QByteArray text = "# the exporter's own\n"
                            "---\n"
                            "tls_server_config:\n"
                            "  cert_file: server.crt   # beside this file\n"
                            "  key_file: \"server.key\"\n"
                            "  client_ca_file: '" +
                            files.path(QStringLiteral("ca.crt")).toUtf8() +
                            "'\n"
                            "  client_auth_type: RequireAndVerifyClientCert\n"
                            "\n"
                            "  min_version: TLS13\n"
                            "basic_auth_users:\n"
                            "  alice: " +
                            hash +
                            "\n"
                            "  \"bob smith\": '" +
                            hash + "'\n";
    const WebConfig::Config config = WebConfig::parse(text, files.directory(), QStringLiteral("web.yml"));
    // ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(config.tls.has_value());
    EXPECT_EQ(config.tls->clientAuth, WebConfig::ClientAuth::RequireAndVerifyClientCert);
    EXPECT_TRUE(config.tls->needsClientCertificate());
    EXPECT_TRUE(config.tls->verifiesClientCertificate());
    const QSslConfiguration& tls = config.tls->configuration;
    EXPECT_EQ(tls.localCertificate().subjectInfo(QSslCertificate::CommonName),
              QStringList{QStringLiteral("127.0.0.1")});
    EXPECT_FALSE(tls.privateKey().isNull());
    EXPECT_EQ(tls.privateKey().algorithm(), QSsl::Ec);
    // Any further CA in this list would let its client certificates pass verification too. The
    // check must also hold before first() is called.
    ASSERT_EQ(tls.caCertificates().size(), 1) << "only the client CA, not the system's";
    EXPECT_EQ(tls.caCertificates().first().subjectInfo(QSslCertificate::CommonName),
              QStringList{QStringLiteral("Test client CA")});
    EXPECT_EQ(tls.protocol(), QSsl::TlsV1_3OrLater);
    // The quotes around "bob smith" belong to the syntax and must not end up in the user name.
    EXPECT_EQ(config.users.keys(), (QStringList{QStringLiteral("alice"), QStringLiteral("bob smith")}));
    EXPECT_EQ(config.users.value(QStringLiteral("alice")), hash);

    // Empty sections and an empty file: plain HTTP without users, as the exporters take them.
    for (const QByteArray& empty :
         {QByteArray(), QByteArray("# nothing\n"), QByteArray("tls_server_config:\nbasic_auth_users:\n"),
          QByteArray("tls_server_config: ~\nbasic_auth_users: null\n")}) {
        const WebConfig::Config none = WebConfig::parse(empty, files.directory(), QStringLiteral("web.yml"));
        // A section without any keys counts as absent, so it does not fail for the missing
        // cert_file. Once one of the two file keys is given, the other is required, as the next
        // test shows.
        EXPECT_FALSE(none.tls.has_value()) << empty.toStdString();
        EXPECT_TRUE(none.users.isEmpty()) << empty.toStdString();
    }
}

TEST(CliWebConfig, AnythingElseFailsWithItsLine) {
    TlsFiles files;
    ASSERT_TRUE(files.make()) << files.error.toStdString();
    const QByteArray tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    // Written out instead of generated, so this test calls nothing of PasswordHash itself and has
    // no skip. It is 60 characters long, which the case with left(59) below cuts by one.
    const QByteArray hash = "$2y$10$mDwo.lAisC94iLAyP81MCesa29IzH37oigHC/42V2pdJlUprsJPze";
    const struct {
        QByteArray text;
        QString error;
    } cases[] = {
        // Keys the format does not have, and keys it has that this program does not do.
        {"tls_server_config:\n  cert_file: a\n  certfile: b\n", "line 3: unknown key \"certfile\""},
        {"basic_auth_user:\n  alice: x\n", "line 1: unknown key \"basic_auth_user\""},
        {tls + "  cipher_suites: x\n",
         "line 4: cipher_suites is part of the exporters' format but not supported"},
        {"rate_limit:\n  burst: 20\n",
         "line 1: rate_limit is part of the exporters' format but not supported"},
        // YAML beyond the subset.
        {"tls_server_config:\n  cipher_suites:\n    - TLS_AES_128_GCM_SHA256\n",
         "line 3: lists are not supported"},
        {"basic_auth_users: {alice: x}\n", "line 1: \"{\" at the start of a key or value"},
        {"basic_auth_users:\n  alice: &a x\n", "line 2: \"&\" at the start"},
        {"basic_auth_users:\n  alice: |\n    x\n", "line 2: \"|\" at the start"},
        {"tls_server_config:\n\tcert_file: a\n", "line 2: a tab in the indentation"},
        {"tls_server_config:\n  cert_file: a\n cert_file: b\n", "line 3: unexpected indentation"},
        {"basic_auth_users:\n  alice: x\n    y\n", "line 3: unexpected indentation"},
        {"basic_auth_users:\n  alice: \"x\n", "line 2: a quoted value must end on its line"},
        {"basic_auth_users:\n  alice: \"\\q\"\n", "line 2: the escape \\q is not supported"},
        {"basic_auth_users:\n  alice: 'x' y\n", "line 2: unexpected text after the closing quote"},
        {"just text\n", "line 1: expected \"key: value\""},
        {"basic_auth_users:\n  alice: " + hash + "\n  alice: " + hash + "\n",
         "line 3: \"alice\" is given twice"},
        {"tls_server_config: server.crt\n", "line 1: tls_server_config must be a mapping"},
        // What the keys say.
        {"tls_server_config:\n  cert_file: server.crt\n", "line 1: tls_server_config needs key_file"},
        {"tls_server_config:\n  key_file: server.key\n", "line 1: tls_server_config needs cert_file"},
        {tls + "  client_auth_type: RequireClientCert\n",
         "line 4: client_auth_type \"RequireClientCert\" is not one of"},
        {tls + "  client_ca_file: ca.crt\n",
         "line 4: client_ca_file is given but client_auth_type does not ask"},
        {tls + "  client_auth_type: VerifyClientCertIfGiven\n",
         "line 4: client_auth_type VerifyClientCertIfGiven needs client_ca_file"},
        {tls + "  min_version: TLS11\n", "line 4: min_version \"TLS11\" is not supported"},
        {"tls_server_config:\n  cert_file: missing.crt\n  key_file: server.key\n", "line 2: cannot read "},
        {"tls_server_config:\n  cert_file: server.key\n  key_file: server.key\n",
         "line 2: " + files.path(QStringLiteral("server.key")) + " holds no PEM certificate"},
        {"tls_server_config:\n  cert_file: server.crt\n  key_file: server.crt\n",
         "line 3: " + files.path(QStringLiteral("server.crt")) + " holds no PEM private key"},
        {"tls_server_config:\n  cert_file: server.crt\n  key_file: stranger.key\n",
         "line 3: the key in " + files.path(QStringLiteral("stranger.key")) +
             " does not belong to the certificate in " + files.path(QStringLiteral("server.crt"))},
        {"basic_auth_users:\n  alice: s3cret\n", "line 2: the password of \"alice\" is not a bcrypt hash"},
        {"basic_auth_users:\n  alice: " + hash.left(59) + "\n",
         "line 2: the password of \"alice\" is not a bcrypt hash"},
        {"basic_auth_users:\n  alice: $1$abc$" + hash.mid(12) + "\n",
         "line 2: the password of \"alice\" is not a bcrypt hash"},
        {"\xff\xfe: x\n", "not UTF-8 text"},
    };
    for (const auto& c : cases) {
        const QString error = webConfigError(c.text, files.directory());
        // This also catches a text that is wrongly accepted, since webConfigError then returns an
        // empty string.
        EXPECT_TRUE(error.startsWith(QStringLiteral("Web config web.yml"))) << error.toStdString();
        // The expected text is a fragment, because some messages go on with a path or a reason.
        // The text that is not UTF-8 is expected without a line number.
        EXPECT_TRUE(error.contains(c.error)) << c.text.toStdString() << "\n→ " << error.toStdString();
    }
}

TEST(CliPasswordHash, ChecksBcryptHashesOfEveryPrefix) {
    if (!PasswordHash::available())
        GTEST_SKIP() << "no bcrypt on this system";
    const QByteArray hash = PasswordHash::bcrypt("correct horse", 5).value();
    // The cost is written with two digits, so 5 becomes "05".
    ASSERT_TRUE(hash.startsWith("$2b$05$")) << hash.toStdString();
    // Ends the test on a malformed hash, because the code below writes to fixed positions up to
    // index 59.
    ASSERT_TRUE(PasswordHash::isBcrypt(hash));
    // The salt is part of the hash text, so two hashes of one password differ, and a check has to
    // reuse the stored salt instead of comparing with a new hash.
    EXPECT_NE(PasswordHash::bcrypt("correct horse", 5).value(), hash) << "a fresh salt each time";
    // $2y$ (what htpasswd writes) and $2a$ are the same algorithm for such a password.
    QByteArray y = hash, a = hash;
    // Index 2 is the letter in "$2b$". Salt and digest stay as they were, and hash itself is
    // untouched because QByteArray copies on write.
    y[2] = 'y';
    a[2] = 'a';
    QByteArray otherDigest = hash;
    // Changes the last of the 60 characters, taking 'b' where it already is 'a', so the result
    // differs from hash whatever the salt produced.
    otherDigest[59] = otherDigest[59] == 'a' ? 'b' : 'a';
    // The password with a zero byte has its length given as 15 (13 letters and space, the zero,
    // the x). Handed on as a C string it would end at the zero and match, so it must be refused.
    // The "$1$" text is 12 characters plus the 48 left by mid(12), again 60, so its length alone
    // does not give it away.
    const struct {
        QByteArray password;
        QByteArray hash;
        bool matches;
    } cases[] = {
        {"correct horse", hash, true},
        {"correct horse", y, true},
        {"correct horse", a, true},
        {"correct horsf", hash, false},
        {"correct horse ", hash, false},
        {"", hash, false},
        {QByteArray("correct horse\0x", 15), hash, false},
        {"correct horse", otherDigest, false},
        {"correct horse", hash.left(59), false},
        {"correct horse", "$1$abcdefgh$" + hash.mid(12), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PasswordHash::matches(c.password, c.hash), c.matches)
            << c.password.toStdString() << " " << c.hash.toStdString();
    // Besides equal texts, this covers a difference in the last byte and a longer text that begins
    // with the shorter one; a shared beginning must not count as equal.
    EXPECT_TRUE(PasswordHash::equalInConstantTime("abc", "abc"));
    EXPECT_FALSE(PasswordHash::equalInConstantTime("abc", "abd"));
    EXPECT_FALSE(PasswordHash::equalInConstantTime("abc", "abcd"));
}

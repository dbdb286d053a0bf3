#include "cli/web_config.h"

#include "cli/cli_inputs.h"
#include "cli/password_hash.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStringDecoder>
#include <vector>

namespace {
// A node of the YAML subset: a scalar, a mapping (its entries in file order) or null (a key with
// nothing after it).
struct YamlNode {
    enum class Kind { Null, Scalar, Mapping };
    Kind kind = Kind::Null;
    QString scalar;
    std::vector<std::pair<QString, YamlNode>> entries;
    std::vector<int> keyLines;
};

struct YamlLine {
    int number;
    int indent;
    QString text; // after the indentation
};

class YamlReader {
public:
    YamlReader(const QString& name, const QString& text) : name_(name) {
        const QStringList lines = text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QString line = lines[i];
            if (line.endsWith(u'\r'))
                line.chop(1);
            const int number = int(i + 1);
            qsizetype indent = 0;
            while (indent < line.size() && (line[indent] == u' ' || line[indent] == u'\t')) {
                if (line[indent] == u'\t')
                    fail(number, QStringLiteral("a tab in the indentation (YAML indents with spaces)"));
                ++indent;
            }
            const QString rest = line.mid(indent);
            if (rest.isEmpty() || rest.startsWith(u'#'))
                continue;
            if (lines_.empty() && indent == 0 && (rest == QLatin1String("---") || rest.startsWith(u"--- ")))
                continue;
            lines_.push_back({number, int(indent), rest});
        }
    }

    YamlNode document() {
        if (lines_.empty())
            return {};
        if (lines_[0].indent != 0)
            fail(lines_[0].number, QStringLiteral("the first key is indented"));
        YamlNode root = mapping(0);
        if (next_ < lines_.size())
            fail(lines_[next_].number, QStringLiteral("unexpected indentation"));
        return root;
    }

    [[noreturn]] void fail(int line, const QString& message) const {
        throw UsageError(QStringLiteral("Web config %1, line %2: %3").arg(name_).arg(line).arg(message));
    }

private:
    YamlNode mapping(int indent) {
        YamlNode node;
        node.kind = YamlNode::Kind::Mapping;
        while (next_ < lines_.size() && lines_[next_].indent == indent) {
            const YamlLine& line = lines_[next_++];
            qsizetype at = 0;
            const QString key = this->key(line, at);
            for (const auto& entry : node.entries) {
                if (entry.first == key)
                    fail(line.number, QStringLiteral("\"%1\" is given twice").arg(key));
            }
            YamlNode value = scalarAfter(line, at);
            const bool nested = next_ < lines_.size() && lines_[next_].indent > indent;
            if (nested) {
                if (value.kind != YamlNode::Kind::Null)
                    fail(lines_[next_].number,
                         QStringLiteral("unexpected indentation (a value continued on the next line is not "
                                        "supported)"));
                value = mapping(lines_[next_].indent);
            }
            node.entries.emplace_back(key, std::move(value));
            node.keyLines.push_back(line.number);
        }
        return node;
    }

    // The key at the start of the line, up to its colon; `at` is then just after the colon.
    QString key(const YamlLine& line, qsizetype& at) const {
        const QString& text = line.text;
        if (text.startsWith(QLatin1String("- ")) || text == QLatin1String("-"))
            fail(line.number, QStringLiteral("lists are not supported in this file"));
        QString key;
        if (text.startsWith(u'"') || text.startsWith(u'\'')) {
            key = quoted(line, at);
            if (at >= text.size() || text[at] != u':')
                fail(line.number, QStringLiteral("expected \"key: value\""));
        } else {
            unsupportedStart(line, text);
            at = text.indexOf(u':');
            while (at >= 0 && at + 1 < text.size() && text[at + 1] != u' ')
                at = text.indexOf(u':', at + 1);
            if (at <= 0)
                fail(line.number, QStringLiteral("expected \"key: value\""));
            key = text.left(at).trimmed();
            if (key.contains(QLatin1String(" #")))
                fail(line.number, QStringLiteral("expected \"key: value\""));
        }
        ++at;
        return key;
    }

    // The value after a key's colon: null when nothing (or only a comment) follows.
    YamlNode scalarAfter(const YamlLine& line, qsizetype at) const {
        const QString& text = line.text;
        if (at < text.size() && text[at] != u' ')
            fail(line.number, QStringLiteral("expected a space after the colon"));
        while (at < text.size() && text[at] == u' ')
            ++at;
        YamlNode node;
        if (at >= text.size() || text[at] == u'#')
            return node;
        node.kind = YamlNode::Kind::Scalar;
        const QString rest = text.mid(at);
        if (rest.startsWith(u'"') || rest.startsWith(u'\'')) {
            const YamlLine value{line.number, line.indent, rest};
            qsizetype end = 0;
            node.scalar = quoted(value, end);
            const QString after = rest.mid(end);
            if (!after.trimmed().isEmpty() && !after.trimmed().startsWith(u'#'))
                fail(line.number, QStringLiteral("unexpected text after the closing quote"));
            if (!after.isEmpty() && !after.startsWith(u' '))
                fail(line.number, QStringLiteral("unexpected text after the closing quote"));
            return node;
        }
        unsupportedStart(line, rest);
        QString plain = rest;
        const qsizetype comment = plain.indexOf(QLatin1String(" #"));
        if (comment >= 0)
            plain.truncate(comment);
        plain = plain.trimmed();
        if (plain.contains(QLatin1String(": ")) || plain.endsWith(u':'))
            fail(line.number,
                 QStringLiteral("a mapping inside a value: put it on the lines below, indented"));
        if (plain == u'~' || plain == QLatin1String("null") || plain == QLatin1String("Null") ||
            plain == QLatin1String("NULL")) {
            node.kind = YamlNode::Kind::Null;
            return node;
        }
        node.scalar = plain;
        return node;
    }

    void unsupportedStart(const YamlLine& line, const QString& text) const {
        static const QString indicators = QStringLiteral("[]{}&*!|>%@`,?");
        if (!text.isEmpty() && indicators.contains(text[0]))
            fail(line.number,
                 QStringLiteral("\"%1\" at the start of a key or value: flow collections, anchors, "
                                "aliases, tags and block scalars are not supported")
                     .arg(text[0]));
        if (text.startsWith(QLatin1String("- ")) || text == QLatin1String("-"))
            fail(line.number, QStringLiteral("lists are not supported in this file"));
    }

    // A quoted scalar starting at the line's text; `end` is then just after its closing quote.
    QString quoted(const YamlLine& line, qsizetype& end) const {
        const QString& text = line.text;
        const QChar quote = text[0];
        QString out;
        qsizetype i = 1;
        for (; i < text.size(); ++i) {
            const QChar c = text[i];
            if (quote == u'\'') {
                if (c == u'\'') {
                    if (i + 1 < text.size() && text[i + 1] == u'\'') {
                        out += u'\'';
                        ++i;
                        continue;
                    }
                    break;
                }
                out += c;
                continue;
            }
            if (c == u'"')
                break;
            if (c != u'\\') {
                out += c;
                continue;
            }
            if (++i >= text.size())
                break;
            switch (text[i].unicode()) {
            case u'\\':
            case u'"':
            case u'/':
                out += text[i];
                break;
            case u'n':
                out += u'\n';
                break;
            case u't':
                out += u'\t';
                break;
            case u'r':
                out += u'\r';
                break;
            case u'u': {
                bool ok = false;
                const uint code = text.mid(i + 1, 4).toUInt(&ok, 16);
                if (!ok || text.mid(i + 1, 4).size() != 4)
                    fail(line.number, QStringLiteral("a \\u escape needs four hexadecimal digits"));
                out += QChar(char16_t(code));
                i += 4;
                break;
            }
            default:
                fail(line.number, QStringLiteral("the escape \\%1 is not supported").arg(text[i]));
            }
        }
        if (i >= text.size())
            fail(line.number, QStringLiteral("a quoted value must end on its line"));
        end = i + 1;
        return out;
    }

    QString name_;
    std::vector<YamlLine> lines_;
    size_t next_ = 0;
};

// Whether the configuration's key belongs to its certificate, found out as a client would: one
// handshake with itself over loopback, before serving starts (OpenSSL checks the pair only when a
// connection comes, and would then only fail that connection, saying nothing to the operator).
bool keyFitsCertificate(QSslConfiguration server) {
    server.setPeerVerifyMode(QSslSocket::VerifyNone);
    QSslServer listener;
    listener.setSslConfiguration(server);
    if (!listener.listen(QHostAddress::LocalHost, 0))
        return true; // no loopback to try it on: the first connection will tell
    QSslSocket client;
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.setSslConfiguration(trusting);
    bool failed = false;
    QObject::connect(&listener, &QSslServer::errorOccurred, &listener, [&] { failed = true; });
    QObject::connect(&client, &QAbstractSocket::errorOccurred, &client, [&] { failed = true; });
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
    // Runs before the event loop starts; a bound so that nothing here can hang the start.
    QDeadlineTimer deadline(5000);
    while (!client.isEncrypted() && !failed && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return client.isEncrypted() || !failed;
}

class WebConfigReader {
public:
    WebConfigReader(YamlReader& yaml, QString directory) : yaml_(yaml), directory_(std::move(directory)) {}

    WebConfig::Config read(const YamlNode& root) {
        WebConfig::Config config;
        for (size_t i = 0; i < root.entries.size(); ++i) {
            const auto& [key, value] = root.entries[i];
            const int line = root.keyLines[i];
            if (key == QLatin1String("tls_server_config"))
                config.tls = tls(mappingOrNull(value, key, line), line);
            else if (key == QLatin1String("basic_auth_users"))
                config.users = users(mappingOrNull(value, key, line), line);
            else if (key == QLatin1String("http_server_config") || key == QLatin1String("rate_limit"))
                notSupported(line, key);
            else
                unknown(line, key, QStringLiteral("tls_server_config, basic_auth_users"));
        }
        return config;
    }

private:
    std::optional<WebConfig::Tls> tls(const YamlNode& node, int sectionLine) {
        QString certFile, keyFile, caFile, authType, minVersion;
        QHash<QString, int> lineOf;
        for (size_t i = 0; i < node.entries.size(); ++i) {
            const auto& [key, value] = node.entries[i];
            const int line = node.keyLines[i];
            lineOf.insert(key, line);
            if (key == QLatin1String("cert_file"))
                certFile = scalar(value, key, line);
            else if (key == QLatin1String("key_file"))
                keyFile = scalar(value, key, line);
            else if (key == QLatin1String("client_ca_file"))
                caFile = scalar(value, key, line);
            else if (key == QLatin1String("client_auth_type"))
                authType = scalar(value, key, line);
            else if (key == QLatin1String("min_version"))
                minVersion = scalar(value, key, line);
            else if (key == QLatin1String("cert") || key == QLatin1String("key") ||
                     key == QLatin1String("client_ca") || key == QLatin1String("max_version") ||
                     key == QLatin1String("cipher_suites") || key == QLatin1String("curve_preferences") ||
                     key == QLatin1String("prefer_server_cipher_suites") ||
                     key == QLatin1String("client_allowed_sans"))
                notSupported(line, key);
            else
                unknown(line, key,
                        QStringLiteral("cert_file, key_file, client_ca_file, client_auth_type, min_version"));
        }
        const int certLine = lineOf.value(QStringLiteral("cert_file"), sectionLine);
        const int keyLine = lineOf.value(QStringLiteral("key_file"), sectionLine);
        const int caLine = lineOf.value(QStringLiteral("client_ca_file"), sectionLine);
        const int authLine = lineOf.value(QStringLiteral("client_auth_type"), sectionLine);
        const int versionLine = lineOf.value(QStringLiteral("min_version"), sectionLine);
        // As the exporters do: a section that sets nothing leaves TLS off.
        if (certFile.isEmpty() && keyFile.isEmpty() && caFile.isEmpty() && authType.isEmpty() &&
            minVersion.isEmpty())
            return std::nullopt;
        if (certFile.isEmpty())
            yaml_.fail(sectionLine, QStringLiteral("tls_server_config needs cert_file"));
        if (keyFile.isEmpty())
            yaml_.fail(sectionLine, QStringLiteral("tls_server_config needs key_file"));

        WebConfig::Tls tls;
        tls.clientAuth = clientAuth(authType, authLine);
        if (!caFile.isEmpty() && tls.clientAuth == WebConfig::ClientAuth::NoClientCert)
            yaml_.fail(caLine, QStringLiteral("client_ca_file is given but client_auth_type does not ask "
                                              "clients for certificates"));
        if (caFile.isEmpty() && tls.verifiesClientCertificate())
            yaml_.fail(authLine, QStringLiteral("client_auth_type %1 needs client_ca_file, the CA that "
                                                "client certificates are checked against")
                                     .arg(authType));
        if (!QSslSocket::supportsSsl())
            yaml_.fail(certLine, QStringLiteral("TLS is not available: Qt found no TLS backend (on Linux "
                                                "its OpenSSL plugin, with OpenSSL 3)"));

        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        const QList<QSslCertificate> chain = certificates(certFile, certLine);
        configuration.setLocalCertificateChain(chain);
        configuration.setPrivateKey(privateKey(keyFile, keyLine));
        if (!keyFitsCertificate(configuration))
            yaml_.fail(keyLine, QStringLiteral("the key in %1 does not belong to the certificate in %2")
                                    .arg(path(keyFile), path(certFile)));
        // Only the given CA vouches for clients, not the system's.
        configuration.setCaCertificates(caFile.isEmpty() ? QList<QSslCertificate>{}
                                                         : certificates(caFile, caLine));
        configuration.setPeerVerifyMode(tls.clientAuth == WebConfig::ClientAuth::NoClientCert
                                            ? QSslSocket::VerifyNone
                                            : QSslSocket::QueryPeer);
        if (minVersion.isEmpty() || minVersion == QLatin1String("TLS12"))
            configuration.setProtocol(QSsl::TlsV1_2OrLater);
        else if (minVersion == QLatin1String("TLS13"))
            configuration.setProtocol(QSsl::TlsV1_3OrLater);
        else
            yaml_.fail(versionLine,
                       QStringLiteral("min_version \"%1\" is not supported: TLS12 or TLS13").arg(minVersion));
        tls.configuration = configuration;
        return tls;
    }

    WebConfig::ClientAuth clientAuth(const QString& text, int line) {
        using WebConfig::ClientAuth;
        static const std::pair<const char*, ClientAuth> names[] = {
            {"NoClientCert", ClientAuth::NoClientCert},
            {"RequestClientCert", ClientAuth::RequestClientCert},
            {"RequireAnyClientCert", ClientAuth::RequireAnyClientCert},
            {"VerifyClientCertIfGiven", ClientAuth::VerifyClientCertIfGiven},
            {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerifyClientCert},
        };
        if (text.isEmpty())
            return ClientAuth::NoClientCert;
        for (const auto& [name, value] : names) {
            if (text == QLatin1String(name))
                return value;
        }
        yaml_.fail(line,
                   QStringLiteral("client_auth_type \"%1\" is not one of NoClientCert, RequestClientCert, "
                                  "RequireAnyClientCert, VerifyClientCertIfGiven, "
                                  "RequireAndVerifyClientCert")
                       .arg(text));
    }

    QMap<QString, QByteArray> users(const YamlNode& node, int sectionLine) {
        QMap<QString, QByteArray> users;
        for (size_t i = 0; i < node.entries.size(); ++i) {
            const auto& [name, value] = node.entries[i];
            const int line = node.keyLines[i];
            const QByteArray hash = scalar(value, name, line).toUtf8();
            if (name.isEmpty() || name.contains(u':'))
                yaml_.fail(line, QStringLiteral("a user name must be non-empty and without a colon"));
            if (!PasswordHash::isBcrypt(hash))
                yaml_.fail(line,
                           QStringLiteral("the password of \"%1\" is not a bcrypt hash ($2a$, $2b$ or $2y$, "
                                          "60 characters; htpasswd -nBC 10 \"\" makes one)")
                               .arg(name));
            users.insert(name, hash);
        }
        if (!users.isEmpty() && !PasswordHash::available())
            yaml_.fail(sectionLine, QStringLiteral("basic_auth_users: this build of vantorq-cli cannot check "
                                                   "bcrypt hashes on this system"));
        return users;
    }

    QList<QSslCertificate> certificates(const QString& file, int line) {
        const QByteArray data = fileData(file, line);
        const QList<QSslCertificate> list = QSslCertificate::fromData(data, QSsl::Pem);
        if (list.isEmpty() || list.first().isNull())
            yaml_.fail(line, QStringLiteral("%1 holds no PEM certificate").arg(path(file)));
        return list;
    }

    QSslKey privateKey(const QString& file, int line) {
        const QByteArray data = fileData(file, line);
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
            QSslKey key(data, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!key.isNull())
                return key;
        }
        yaml_.fail(
            line,
            QStringLiteral("%1 holds no PEM private key (RSA, EC or DSA, not encrypted)").arg(path(file)));
    }

    QByteArray fileData(const QString& file, int line) {
        QFile in(path(file));
        if (!in.open(QIODevice::ReadOnly))
            yaml_.fail(line, QStringLiteral("cannot read %1: %2").arg(path(file), in.errorString()));
        if (in.size() > WebConfig::maxFileBytes)
            yaml_.fail(line, QStringLiteral("%1 is larger than 1 MiB").arg(path(file)));
        return in.read(WebConfig::maxFileBytes);
    }

    QString path(const QString& file) const { return QDir(directory_).filePath(file); }

    const YamlNode& mappingOrNull(const YamlNode& node, const QString& key, int line) {
        if (node.kind == YamlNode::Kind::Scalar)
            yaml_.fail(
                line,
                QStringLiteral("%1 must be a mapping (its keys on the lines below, indented)").arg(key));
        return node;
    }

    QString scalar(const YamlNode& node, const QString& key, int line) {
        if (node.kind == YamlNode::Kind::Mapping)
            yaml_.fail(line, QStringLiteral("%1 must be a single value").arg(key));
        return node.scalar;
    }

    [[noreturn]] void notSupported(int line, const QString& key) {
        yaml_.fail(
            line,
            QStringLiteral("%1 is part of the exporters' format but not supported by vantorq-cli").arg(key));
    }

    [[noreturn]] void unknown(int line, const QString& key, const QString& known) {
        yaml_.fail(line, QStringLiteral("unknown key \"%1\" (known here: %2)").arg(key, known));
    }

    YamlReader& yaml_;
    QString directory_;
};
} // namespace

namespace WebConfig {
Config parse(const QByteArray& text, const QString& directory, const QString& name) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(text);
    if (decoder.hasError())
        throw UsageError(QStringLiteral("Web config %1: not UTF-8 text").arg(name));
    if (decoded.startsWith(QChar(0xfeff)))
        decoded.remove(0, 1);
    YamlReader yaml(name, decoded);
    const YamlNode root = yaml.document();
    WebConfigReader reader(yaml, directory);
    return reader.read(root);
}

Config load(const QString& path) {
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        throw UsageError(
            QStringLiteral("Cannot read the web config %1: %2")
                .arg(path, QFileInfo(path).isDir() ? QStringLiteral("a folder") : file.errorString()));
    if (file.size() > maxFileBytes)
        throw UsageError(QStringLiteral("Web config %1 is larger than 1 MiB").arg(path));
    return parse(file.read(maxFileBytes), QFileInfo(path).absolutePath(), path);
}
} // namespace WebConfig

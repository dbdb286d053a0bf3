#pragma once

// The exporter web configuration (`serve --web-config FILE`), the file Prometheus' own exporters
// read: TLS with the exporter's certificate and key (optionally asking clients for certificates,
// checked against a CA), and users with bcrypt hashes of their passwords for basic
// authentication. It is YAML, of which this reads the subset such a file needs: block mappings,
// plain, single- and double-quoted scalars and comments. Anything else, and any key the format
// does not have, fails with the file's line.

#include <QByteArray>
#include <QMap>
#include <QSslConfiguration>
#include <QString>
#include <optional>

namespace WebConfig {
// The format's names for when a client certificate is asked for, needed and checked.
enum class ClientAuth {
    NoClientCert,
    RequestClientCert,
    RequireAnyClientCert,
    VerifyClientCertIfGiven,
    RequireAndVerifyClientCert,
};

struct Tls {
    // The exporter's certificate chain and key, the CA of client certificates, the lowest version.
    QSslConfiguration configuration;
    ClientAuth clientAuth = ClientAuth::NoClientCert;

    bool needsClientCertificate() const {
        return clientAuth == ClientAuth::RequireAnyClientCert ||
               clientAuth == ClientAuth::RequireAndVerifyClientCert;
    }
    bool verifiesClientCertificate() const {
        return clientAuth == ClientAuth::VerifyClientCertIfGiven ||
               clientAuth == ClientAuth::RequireAndVerifyClientCert;
    }
};

struct Config {
    // Absent: plain HTTP.
    std::optional<Tls> tls;
    // User name → bcrypt hash; none: no authentication.
    QMap<QString, QByteArray> users;
};

// The file, at most this long (a configuration of a few hundred users fits many times).
inline constexpr qint64 maxFileBytes = 1024 * 1024;

// Reads the file at `path`; relative file names in it are taken from its folder, as the exporters
// do. Throws UsageError with the file's name (and line) of what is wrong, also for certificate and
// key files that cannot be read.
Config load(const QString& path);

// The same for a file's text: `directory` resolves relative file names, `name` names the file in
// messages.
Config parse(const QByteArray& text, const QString& directory, const QString& name);
} // namespace WebConfig

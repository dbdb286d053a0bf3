/*
 * Runs openssl several times inside a temporary folder that lives as long as the object, so the
 * files vanish with it. make() has to succeed before path() and directory() lead to usable files.
 * Its steps are chained, so the first failure skips the rest and leaves its text in error.
 */
#pragma once

// Certificates and keys for the exporter's TLS, made fresh for each test with the openssl program
// (EC keys: quick to make): the exporter's own for 127.0.0.1, a CA with a client certificate it
// signed, and a client certificate no CA signed.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TlsFiles {
public:
    // False (with `error` set) when openssl is missing or fails.
    bool make() {
        // "-nodes" leaves the keys unencrypted, so openssl does not stop to ask for a passphrase.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        // "-x509" makes req write a finished certificate instead of a signing request. The name
        // gives both files: "ca" becomes ca.key and ca.crt.
        const auto selfSigned = [&](const QString& name, const QString& subject, const QStringList& extra) {
            return run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                       QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                   QStringLiteral("-out"), name + QStringLiteral(".crt"),
                                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                   subject} +
                       extra);
        };
        // The order matters at the end: signing client.csr reads ca.crt and ca.key, so the CA and
        // the request must exist first. The server gets its address as a subjectAltName too, since
        // TLS clients match an IP address there.
        return selfSigned(QStringLiteral("server"), QStringLiteral("/CN=127.0.0.1"),
                          {QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")}) &&
               selfSigned(QStringLiteral("ca"), QStringLiteral("/CN=Test client CA"), {}) &&
               selfSigned(QStringLiteral("stranger"), QStringLiteral("/CN=stranger"), {}) &&
               run(QStringList{QStringLiteral("req")} + ec +
                   QStringList{QStringLiteral("-keyout"), QStringLiteral("client.key"),
                               QStringLiteral("-out"), QStringLiteral("client.csr"), QStringLiteral("-subj"),
                               QStringLiteral("/CN=scraper")}) &&
               run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    QStringLiteral("client.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-out"), QStringLiteral("client.crt"), QStringLiteral("-days"),
                    QStringLiteral("2")});
    }

    // Only joins the name to the folder; it does not check that the file exists.
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString directory() const { return dir_.path(); }
    QString error;

private:
    // The working directory lets make() use bare file names. waitForFinished also returns false
    // when openssl could not be started, so a missing program ends up here as well.
    bool run(const QStringList& arguments) {
        QProcess openssl;
        openssl.setWorkingDirectory(dir_.path());
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(60'000) || openssl.exitStatus() != QProcess::NormalExit ||
            openssl.exitCode() != 0) {
            // One arg() call with all three texts replaces the markers in a single pass, so a "%1"
            // inside an argument or openssl's output is left alone.
            error = QStringLiteral("openssl %1: %2 %3")
                        .arg(arguments.join(u' '), openssl.errorString(),
                             QString::fromUtf8(openssl.readAllStandardError()));
            return false;
        }
        return true;
    }

    QTemporaryDir dir_;
};

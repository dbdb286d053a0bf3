#pragma once

// HTTP Digest access authentication as the stock firmware's web server asks for it: MD5 with
// qop="auth" (the older form without qop is understood too). Only the computation and the reading
// of a challenge live here; the exchange itself is in stock_web_client.h.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

struct DigestChallenge {
    QByteArray realm;
    QByteArray nonce;
    QByteArray opaque; // sent back as it came; empty when the server gave none
    bool qopAuth = false;
    bool stale = false; // the server says the nonce expired, not that the password is wrong
};

// A challenge's longest nonce, realm or opaque text: far beyond any server's (a few dozen
// characters) and small enough that a hostile one costs nothing.
inline constexpr qsizetype digestMaxParameterBytes = 512;

// The Digest challenge of a WWW-Authenticate value, or nothing when it is not one this client can
// answer safely: another scheme (Basic would put the password on the wire), an algorithm other
// than MD5, a qop list without "auth", a missing realm or nonce, a parameter too long, or a
// control character anywhere (it would be echoed into the request head).
std::optional<DigestChallenge> parseDigestChallenge(QByteArrayView header);

struct DigestCredentials {
    QString username;
    QString password;
};

// The request-digest ("response") of RFC 7616 section 3.4.1 for MD5; `nc` is the 8-digit hex count
// and `cnonce` the client nonce, both ignored without qop.
QByteArray digestResponse(const DigestCredentials& credentials, const DigestChallenge& challenge,
                          QByteArrayView method, QByteArrayView uri, QByteArrayView nc,
                          QByteArrayView cnonce);

// The whole Authorization value for one request. `count` is the nonce count (1 for the first use
// of a nonce); `cnonce` the client nonce to send.
QByteArray digestAuthorization(const DigestCredentials& credentials, const DigestChallenge& challenge,
                               QByteArrayView method, QByteArrayView uri, quint32 count,
                               QByteArrayView cnonce);

// A fresh client nonce (16 random bytes as hex).
QByteArray digestClientNonce();

#pragma once

// A lean HTTP/1.1 GET for the quick reading requests a worker sends to thousands of devices every
// few seconds. It runs entirely in the calling thread on one QTcpSocket: the request is written
// once, the answer is parsed as it arrives (Content-Length, chunked, or up to the close), its head
// and body are bounded, and the connection is closed once the answer is in ("Connection: close";
// a device is asked again only seconds later and from any worker).
//
// Time-outs: connect (until the device accepts and the request is out), then receive: the whole
// answer, from the request on. Bytes that keep coming do not extend it, so an exchange ends at
// connect + receive at the latest whatever the device sends. A request without a body has no send
// phase; a short body (a command's few hundred bytes of JSON) goes out with the head, within the
// connect time.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

struct HttpFetchRequest {
    QString host; // an IPv4 or IPv6 address, or a name
    quint16 port = 80;
    QByteArray method = "GET";
    QByteArray path; // "/api/v1/summary"
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 connectMs = 3'000;
    qint64 receiveMs = 10'000;
    // The largest body accepted; a larger answer fails the exchange.
    qint64 maxBodyBytes = 4 * 1024 * 1024;
    // Sent with a Content-Length (and contentType, when set) unless the method is GET and it is
    // empty.
    QByteArray body;
    QByteArray contentType;
};

struct HttpFetchResult {
    // Why no answer came; `none` when one did (whatever its status).
    enum class Failure {
        none,
        refused,
        closed,
        hostNotFound,
        connectTimeout,
        receiveTimeout,
        tooLarge,
        malformed,
        cancelled,
        network
    };

    Failure failure = Failure::none;
    // The short text of a failure, as the operator reads it.
    QString error;

    int status = 0;
    QString reasonPhrase;
    QByteArray contentType; // the whole header value, as sent
    // The first WWW-Authenticate header of the answer, as sent (bounded with the head).
    QByteArray authenticate;
    QByteArray body;

    bool answered() const { return failure == Failure::none; }
};

// The head of the answer may not exceed this.
inline constexpr qint64 httpFetchMaxHeadBytes = 64 * 1024;

// Sends the request and reads the answer. Never throws for a network failure: the result says what
// went wrong. On a pool worker that is stopping, nothing new starts and an exchange under way ends.
QCoro::Task<HttpFetchResult> httpFetch(HttpFetchRequest request);

// "3 s", "0.4 s": how the time-out texts give a limit.
QString httpSecondsText(qint64 ms);

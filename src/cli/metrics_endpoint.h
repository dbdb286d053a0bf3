#pragma once

// The HTTP side of the exporter: GET /metrics answers the fleet in the Prometheus text format,
// anything else 404. It runs on the main event loop beside the polling loop, which it never
// waits for: the miners' part is rendered once per iteration of the loop, and an answer is that
// text with the instance figures, handed to the socket, which writes it out as the client reads. The open
// connections, the size of a request and the length of an exchange are bounded and idle connections are
// closed, so clients that connect and linger, flood or trickle cannot take the descriptors and memory
// that discovery needs, nor keep a scraper out. The exporter web configuration adds TLS and basic
// authentication.

#include "cli/metrics_text.h"
#include "cli/web_config.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <memory>
#include <optional>

class AnyTask;
class Fleet;
class QHttpServer;
class QHttpServerRequest;
class QSslSocket;
class TaskQueue;

// A listening socket that bounds what clients can take from the process. At most
// `maxConnections` at once and `maxPerClient` from one address: a connection past either bound
// takes the place of the oldest one of its kind that waits between requests (a kept-alive
// connection), else is closed at once, so connections left open never keep a scraper out. A request
// head must arrive within `headMs` (for a connection's first request counted from its accept, TLS
// handshake included, for a later one from its first byte) and within `maxHeadBytes`; a connection
// idle for `idleMs` is closed; a request may bring at most `maxRequestBytes` before its answer (a
// scrape's request is a few hundred bytes; the HTTP server would otherwise keep any body in
// memory); and an exchange, from the request's first byte until its answer is sent, may last at
// most `exchangeMs`, so a client that trickles its request or never reads the answer frees its place
// and memory. With `tls`, every connection is TLS and its client certificate is asked for and
// checked as the configuration says.
class BoundedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    struct Limits {
        int maxConnections = 32;
        int maxPerClient = 4;
        int headMs = 10'000;
        qint64 maxHeadBytes = 8 * 1024;
        int idleMs = 120'000;
        qint64 maxRequestBytes = 64 * 1024;
        int exchangeMs = 60'000;
    };

    explicit BoundedTcpServer(Limits limits, std::optional<WebConfig::Tls> tls = std::nullopt,
                              QObject* parent = nullptr);
    int openConnections() const { return int(connections_.size()); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection {
        QHostAddress client;
        quint64 order = 0;
        // Between two requests (after an answer has gone out): the place it may give up.
        bool kept = false;
    };

    // Makes room for a connection from `client`; false when every place is taken by one in use.
    bool makeRoom(const QHostAddress& client);
    void guard(QTcpSocket* socket);
    bool acceptsPeer(const QSslSocket& socket) const;

    Limits limits_;
    std::optional<WebConfig::Tls> tls_;
    QHash<QTcpSocket*, Connection> connections_;
    quint64 accepted_ = 0;
};

class MetricsEndpoint : public QObject {
    Q_OBJECT
public:
    // With `web`'s users, a scrape needs one of their names and passwords (basic authentication);
    // with its TLS, every connection is TLS.
    MetricsEndpoint(Fleet& fleet, TaskQueue& queue, WebConfig::Config web = {}, QObject* parent = nullptr);
    ~MetricsEndpoint() override;

    // Starts listening; the failure's text, or absent.
    std::optional<QString> listen(const QHostAddress& address, quint16 port);
    quint16 port() const;

    // The exposition of the fleet: the miners as the last iteration left them (rendered once per
    // iteration, so a scrape costs only its sending), the instance figures as they are now.
    QByteArray render();
    MetricsText::InstanceFigures instanceFigures() const;

private:
    void followQueue();
    enum class Access { Granted, Denied, Busy };
    Access access(const QHttpServerRequest& request);
    // Whether another bcrypt check fits this second's budget (counting it when it does).
    bool bcryptBudgetLeft();

    QPointer<Fleet> fleet_;
    QPointer<TaskQueue> queue_;
    WebConfig::Config web_;
    // Per user, a salted SHA-256 of the password that last passed its bcrypt check: a scraper's
    // every request costs one hash, not one bcrypt (which is slow on purpose).
    QHash<QString, QByteArray> passedDigests_;
    QByteArray digestSalt_;
    // bcrypt checks run on the main thread beside the polling loop, some 50 ms each at cost 10:
    // at most this many a second, so a flood of wrong passwords cannot stall the loop. A password
    // that passed before needs none.
    static constexpr int bcryptChecksPerSecond = 4;
    QElapsedTimer bcryptSecond_;
    int bcryptChecks_ = 0;
    std::unique_ptr<QHttpServer> http_;
    BoundedTcpServer* tcp_ = nullptr;
    // Background tasks seen in the queue, until they leave it.
    QHash<const AnyTask*, std::shared_ptr<AnyTask>> running_;
    std::optional<double> lastScanSeconds_;
    std::optional<double> lastRefreshSeconds_;
    QByteArray minersPart_;
    bool minersChanged_ = true;
};

#pragma once

// The HTTP side of the exporter: GET /metrics answers the fleet in the Prometheus text format,
// anything else 404. It runs on the main event loop beside the polling loop, which it never
// waits for: the miners' part is rendered once per iteration of the loop, and an answer is that
// text with the instance figures, handed to the socket, which writes it out as the client reads. The open
// connections, the size of a request and the length of an exchange are bounded and idle connections are
// closed, so clients that connect and linger, flood or trickle cannot take the descriptors and memory
// that discovery needs.

#include "cli/metrics_text.h"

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
class TaskQueue;

// A listening socket that bounds what clients can take from the process: at most
// `maxConnections` at once (the rest are closed at once); a connection idle for `idleMs` is
// closed; a request may bring at most `maxRequestBytes` before its answer (a scrape's request is a
// few hundred bytes; the HTTP server would otherwise keep any body in memory); and an exchange,
// from the request's first byte until its answer is sent, may last at most `exchangeMs`, so a
// client that trickles its request or never reads the answer frees its place and memory.
class BoundedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    struct Limits {
        int maxConnections = 16;
        int idleMs = 120'000;
        qint64 maxRequestBytes = 64 * 1024;
        int exchangeMs = 60'000;
    };

    explicit BoundedTcpServer(Limits limits, QObject* parent = nullptr);
    int openConnections() const { return open_; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Limits limits_;
    int open_ = 0;
};

class MetricsEndpoint : public QObject {
    Q_OBJECT
public:
    MetricsEndpoint(Fleet& fleet, TaskQueue& queue, QObject* parent = nullptr);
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

    QPointer<Fleet> fleet_;
    QPointer<TaskQueue> queue_;
    std::unique_ptr<QHttpServer> http_;
    BoundedTcpServer* tcp_ = nullptr;
    // Background tasks seen in the queue, until they leave it.
    QHash<const AnyTask*, std::shared_ptr<AnyTask>> running_;
    std::optional<double> lastScanSeconds_;
    std::optional<double> lastRefreshSeconds_;
    QByteArray minersPart_;
    bool minersChanged_ = true;
};

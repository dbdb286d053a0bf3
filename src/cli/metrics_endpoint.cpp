/*
 * Answers GET /metrics through a TCP server with connection limits, using text built from the
 * fleet and the task queue. A fleet change marks the miners' part stale and rebuilds it at once,
 * so a scrape reuses the cached text and adds instance figures computed on the spot. Queue changes
 * are watched to time background tasks, whose durations feed those figures. Requests can arrive
 * only after listen has succeeded.
 */
#include "cli/metrics_endpoint.h"

#include "core/work/fleet.h"
#include "core/work/task_queue.h"
#include "core/work/tasks/update_statistics_task.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>

BoundedTcpServer::BoundedTcpServer(Limits limits, QObject* parent) : QTcpServer(parent), limits_(limits) {}

void BoundedTcpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    // Checked after the socket has taken the descriptor, so that abort closes it. With the default
    // limit of 16, a seventeenth connection ends here uncounted.
    if (open_ >= limits_.maxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++open_;
    // The place is freed when the socket object dies, not when it disconnects, so open_ counts the
    // objects that still hold memory.
    connect(socket, &QObject::destroyed, this, [this] { --open_; });
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(limits_.idleMs);
    connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
    // Further bytes do not restart this timer, unlike idle: a client sending one byte a minute
    // stays within the idle limit but is cut off after 60 seconds.
    auto* exchange = new QTimer(socket);
    exchange->setSingleShot(true);
    exchange->setInterval(limits_.exchangeMs);
    connect(exchange, &QTimer::timeout, socket, [socket] { socket->abort(); });
    // Connected before the HTTP server's own handler, so this sees each read's new bytes first.
    auto requestBytes = std::make_shared<qint64>(0);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, idle, exchange, requestBytes] {
        idle->start();
        if (!exchange->isActive())
            exchange->start();
        *requestBytes += socket->bytesAvailable();
        // Closed once the HTTP server's handler of these bytes has run: it reads the socket after
        // this and would warn about a closed one.
        if (*requestBytes > limits_.maxRequestBytes)
            QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
    });
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket, idle, exchange, requestBytes] {
        idle->start();
        if (socket->bytesToWrite() == 0) {
            // The answer is out: the next request starts afresh.
            exchange->stop();
            *requestBytes = 0;
        }
    });
    // The HTTP server deletes a connection once it is closed; an aborted one too.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Started before any byte arrives, so a client that connects and stays silent is closed too.
    idle->start();
    // An override of incomingConnection has to queue the socket itself; otherwise the HTTP server
    // would not be handed it.
    addPendingConnection(socket);
}

MetricsEndpoint::MetricsEndpoint(Fleet& fleet, TaskQueue& queue, QObject* parent)
    : QObject(parent), fleet_(&fleet), queue_(&queue), http_(std::make_unique<QHttpServer>()) {
    http_->route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get,
                 [this] { return QHttpServerResponse(QByteArray(MetricsText::contentType), render()); });
    connect(&queue, &TaskQueue::queueChanged, this, &MetricsEndpoint::followQueue);
    connect(&fleet, &Fleet::minersChanged, this, [this] {
        minersChanged_ = true;
        // Rendered now rather than at the next scrape: the scrape then answers at once.
        render();
    });
}

// Defined here because the header only declares QHttpServer, and unique_ptr needs the complete
// type to delete it.
MetricsEndpoint::~MetricsEndpoint() = default;

std::optional<QString> MetricsEndpoint::listen(const QHostAddress& address, quint16 port) {
    tcp_ = new BoundedTcpServer(BoundedTcpServer::Limits{}, this);
    if (!tcp_->listen(address, port))
        return tcp_->errorString();
    // The server has to be listening before it is bound, so a failed listen returns first.
    http_->bind(tcp_);
    return std::nullopt;
}

quint16 MetricsEndpoint::port() const {
    return tcp_ ? tcp_->serverPort() : 0;
}

void MetricsEndpoint::followQueue() {
    if (!queue_)
        return;
    // Compares the queue with running_: new background tasks are added, and those that have left
    // are timed and dropped. The shared pointer in running_ keeps a finished task readable after
    // the queue lets go of it.
    QSet<const AnyTask*> present;
    for (const QueuedTaskPtr& entry : queue_->taskQueue()) {
        const AnyTask* task = entry->task.get();
        present.insert(task);
        if (!running_.contains(task) && !TaskQueue::isCommand(*entry->task))
            running_.insert(task, entry->task);
    }
    for (auto it = running_.begin(); it != running_.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        const AnyTask& task = *it.value();
        // An aborted task, or one without both times, leaves the previous duration in place. A
        // span of 2500 ms is stored as 2.5.
        if (!task.isAborted() && task.startTime() && task.endTime()) {
            const double seconds = double(task.startTime()->msecsTo(*task.endTime())) / 1000.0;
            if (task.name() == UpdateStatisticsTask::taskName)
                lastRefreshSeconds_ = seconds;
            else if (task.name().startsWith(DiscoverTask::taskName))
                lastScanSeconds_ = seconds;
        }
        it = running_.erase(it);
    }
}

MetricsText::InstanceFigures MetricsEndpoint::instanceFigures() const {
    MetricsText::InstanceFigures figures;
    if (fleet_)
        figures.minersKnown = fleet_->minersByIp().size();
    figures.scanDurationSeconds = lastScanSeconds_;
    figures.refreshDurationSeconds = lastRefreshSeconds_;
    if (queue_) {
        for (const QueuedTaskPtr& entry : queue_->taskQueue())
            figures.iterationsInFlight += entry->task->iterationsInFlight();
    }
    return figures;
}

QByteArray MetricsEndpoint::render() {
    // The flag starts true, so a scrape before the first fleet change still renders the miners. If
    // the fleet is gone, the list stays empty and only the family headers remain.
    if (minersChanged_) {
        minersChanged_ = false;
        QList<MinerReadings> miners;
        if (fleet_) {
            const MinersMap& known = fleet_->minersByIp();
            miners.reserve(known.size());
            for (const MinerPtr& miner : known)
                miners.append(miner->readings());
            std::sort(miners.begin(), miners.end(),
                      [](const MinerReadings& a, const MinerReadings& b) { return a.intCode < b.intCode; });
        }
        minersPart_ = MetricsText::renderMiners(miners);
    }
    return minersPart_ + MetricsText::renderInstance(instanceFigures());
}

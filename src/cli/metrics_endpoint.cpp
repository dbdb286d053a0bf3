#include "cli/metrics_endpoint.h"

#include "cli/password_hash.h"
#include "core/work/fleet.h"
#include "core/work/task_queue.h"
#include "core/work/tasks/update_statistics_task.h"

#include <QCryptographicHash>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QRandomGenerator>
#include <QSet>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace {
// The client a connection comes from, an IPv4 client the same whether it reached an IPv4 or an
// IPv6 socket.
QHostAddress clientOf(const QTcpSocket& socket) {
    bool v4 = false;
    const quint32 address = socket.peerAddress().toIPv4Address(&v4);
    return v4 ? QHostAddress(address) : socket.peerAddress();
}
} // namespace

BoundedTcpServer::BoundedTcpServer(Limits limits, std::optional<WebConfig::Tls> tls, QObject* parent)
    : QTcpServer(parent), limits_(limits), tls_(std::move(tls)) {}

void BoundedTcpServer::incomingConnection(qintptr descriptor) {
    QTcpSocket* socket = tls_ ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    const QHostAddress client = clientOf(*socket);
    if (!makeRoom(client)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    connections_.insert(socket, Connection{client, ++accepted_, false});
    connect(socket, &QObject::destroyed, this, [this, socket] { connections_.remove(socket); });
    guard(socket);
    // The HTTP server deletes a connection once it is closed; an aborted one too, and one it never saw.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (!tls_) {
        addPendingConnection(socket);
        return;
    }
    auto* ssl = static_cast<QSslSocket*>(socket);
    ssl->setSslConfiguration(tls_->configuration);
    // Handed to the HTTP server once the handshake is done and the client's certificate passes.
    connect(ssl, &QSslSocket::encrypted, this, [this, ssl] {
        if (acceptsPeer(*ssl))
            addPendingConnection(ssl);
        else
            QMetaObject::invokeMethod(ssl, &QTcpSocket::abort, Qt::QueuedConnection);
    });
    // A client that does not speak TLS, or whose handshake fails.
    connect(ssl, &QAbstractSocket::errorOccurred, ssl,
            [ssl] { QMetaObject::invokeMethod(ssl, &QTcpSocket::abort, Qt::QueuedConnection); });
    ssl->startServerEncryption();
}

bool BoundedTcpServer::makeRoom(const QHostAddress& client) {
    int fromClient = 0;
    QTcpSocket* oldestKept = nullptr;
    QTcpSocket* oldestKeptOfClient = nullptr;
    for (auto it = connections_.cbegin(); it != connections_.cend(); ++it) {
        const bool same = it->client == client;
        fromClient += same ? 1 : 0;
        if (!it->kept)
            continue;
        if (!oldestKept || it->order < connections_.value(oldestKept).order)
            oldestKept = it.key();
        if (same && (!oldestKeptOfClient || it->order < connections_.value(oldestKeptOfClient).order))
            oldestKeptOfClient = it.key();
    }
    QTcpSocket* givesWay = nullptr;
    if (fromClient >= limits_.maxPerClient)
        givesWay = oldestKeptOfClient;
    else if (connections_.size() >= limits_.maxConnections)
        givesWay = oldestKept;
    else
        return true;
    if (!givesWay)
        return false;
    connections_.remove(givesWay);
    givesWay->abort();
    return true;
}

void BoundedTcpServer::guard(QTcpSocket* socket) {
    const auto timer = [socket](int ms) {
        auto* made = new QTimer(socket);
        made->setSingleShot(true);
        made->setInterval(ms);
        connect(made, &QTimer::timeout, socket, [socket] { socket->abort(); });
        return made;
    };
    QTimer* idle = timer(limits_.idleMs);
    QTimer* head = timer(limits_.headMs);
    QTimer* exchange = timer(limits_.exchangeMs);
    // Closed once the HTTP server's handler of the bytes at hand has run: it reads the socket after
    // this and would warn about a closed one.
    const auto closeSoon = [socket] {
        QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
    };
    struct Request {
        qint64 bytes = 0;
        qint64 headBytes = 0;
        // Line feeds just seen at the end of the head so far (a carriage return between them kept).
        int lineFeeds = 0;
        bool headDone = false;
    };
    auto request = std::make_shared<Request>();
    // Connected before the HTTP server's own handler, so this sees each read's new bytes first.
    connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
        idle->start();
        if (const auto it = connections_.find(socket); it != connections_.end())
            it->kept = false;
        if (!exchange->isActive())
            exchange->start();
        const qint64 available = socket->bytesAvailable();
        request->bytes += available;
        if (!request->headDone) {
            if (!head->isActive())
                head->start();
            // The head ends at an empty line (CRLF CRLF, or bare line feeds as lenient parsers take).
            const QByteArray fresh =
                socket->peek(std::min(available, limits_.maxHeadBytes + 1 - request->headBytes));
            for (const char c : fresh) {
                ++request->headBytes;
                if (c == '\n' && ++request->lineFeeds == 2) {
                    request->headDone = true;
                    head->stop();
                    break;
                }
                if (c != '\r' && c != '\n')
                    request->lineFeeds = 0;
            }
            if (!request->headDone && request->headBytes > limits_.maxHeadBytes)
                closeSoon();
        }
        if (request->bytes > limits_.maxRequestBytes)
            closeSoon();
    });
    const auto written = [=, this] {
        idle->start();
        if (request->bytes == 0 || socket->bytesToWrite() > 0)
            return;
        if (const auto* ssl = qobject_cast<QSslSocket*>(socket); ssl && ssl->encryptedBytesToWrite() > 0)
            return;
        // The answer is out: the next request starts afresh, and until it does this connection may
        // give its place to a new one.
        exchange->stop();
        head->stop();
        *request = Request{};
        if (const auto it = connections_.find(socket); it != connections_.end())
            it->kept = true;
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, written);
    if (auto* ssl = qobject_cast<QSslSocket*>(socket))
        connect(ssl, &QSslSocket::encryptedBytesWritten, socket, written);
    idle->start();
    head->start();
}

bool BoundedTcpServer::acceptsPeer(const QSslSocket& socket) const {
    if (socket.peerCertificate().isNull())
        return !tls_->needsClientCertificate();
    // Qt checked the chain against the configured CA during the handshake and kept what failed.
    return !tls_->verifiesClientCertificate() || socket.sslHandshakeErrors().isEmpty();
}

MetricsEndpoint::MetricsEndpoint(Fleet& fleet, TaskQueue& queue, WebConfig::Config web, QObject* parent)
    : QObject(parent), fleet_(&fleet), queue_(&queue), web_(std::move(web)),
      http_(std::make_unique<QHttpServer>()) {
    digestSalt_.resize(16);
    QRandomGenerator::system()->generate(digestSalt_.begin(), digestSalt_.end());
    http_->route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get,
                 [this](const QHttpServerRequest& request) {
                     switch (access(request)) {
                     case Access::Granted:
                         break;
                     case Access::Denied: {
                         QHttpServerResponse denied(QByteArray("text/plain"), QByteArray("Unauthorized\n"),
                                                    QHttpServerResponse::StatusCode::Unauthorized);
                         denied.addHeader(QByteArray("WWW-Authenticate"),
                                          QByteArray(R"(Basic realm="vantorq-cli", charset="UTF-8")"));
                         return denied;
                     }
                     case Access::Busy: {
                         QHttpServerResponse busy(QByteArray("text/plain"), QByteArray("Too many requests\n"),
                                                  QHttpServerResponse::StatusCode::TooManyRequests);
                         busy.addHeader(QByteArray("Retry-After"), QByteArray("1"));
                         return busy;
                     }
                     }
                     return QHttpServerResponse(QByteArray(MetricsText::contentType), render());
                 });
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
    tcp_ = new BoundedTcpServer(BoundedTcpServer::Limits{}, web_.tls, this);
    if (!tcp_->listen(address, port))
        return tcp_->errorString();
    http_->bind(tcp_);
    return std::nullopt;
}

quint16 MetricsEndpoint::port() const {
    return tcp_ ? tcp_->serverPort() : 0;
}

MetricsEndpoint::Access MetricsEndpoint::access(const QHttpServerRequest& request) {
    if (web_.users.isEmpty())
        return Access::Granted;
    const QByteArray header = request.value(QByteArrayLiteral("Authorization")).trimmed();
    if (header.size() < 6 || header.left(6).toLower() != "basic ")
        return Access::Denied;
    const auto decoded =
        QByteArray::fromBase64Encoding(header.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return Access::Denied;
    const QByteArray& pair = decoded.decoded;
    const qsizetype colon = pair.indexOf(':');
    if (colon < 0)
        return Access::Denied;
    const QString user = QString::fromUtf8(pair.left(colon));
    const QByteArray password = pair.mid(colon + 1);
    const QByteArray digest = QCryptographicHash::hash(digestSalt_ + password, QCryptographicHash::Sha256);
    if (const auto passed = passedDigests_.constFind(user);
        passed != passedDigests_.cend() && PasswordHash::equalInConstantTime(*passed, digest))
        return Access::Granted;
    if (!bcryptBudgetLeft())
        return Access::Busy;
    const auto known = web_.users.constFind(user);
    if (known == web_.users.cend()) {
        // An unknown name costs a bcrypt check as a known one does, so the time does not tell them apart.
        PasswordHash::matches(password, web_.users.first());
        return Access::Denied;
    }
    if (!PasswordHash::matches(password, *known))
        return Access::Denied;
    passedDigests_.insert(user, digest);
    return Access::Granted;
}

bool MetricsEndpoint::bcryptBudgetLeft() {
    if (!bcryptSecond_.isValid() || bcryptSecond_.hasExpired(1000)) {
        bcryptSecond_.start();
        bcryptChecks_ = 0;
    }
    if (bcryptChecks_ >= bcryptChecksPerSecond)
        return false;
    ++bcryptChecks_;
    return true;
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

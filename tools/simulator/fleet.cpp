/*
 * Keeps each miner's listening sockets in step with its state and turns accepted descriptors into
 * sessions. A change of faults or a reboot alters the miner first and then reaches syncListeners,
 * which compares the wanted state with the open descriptors. Firmware requests go to
 * handleFirmwareRequest and control requests to handleControlRequest, while a miner that must not
 * read gets a held socket instead. Connections become children of the Fleet, so its destructor can
 * end them before the members they use.
 */
#include "fleet.h"

#include "address.h"
#include "cgminer_session.h"
#include "control_server.h"
#include "firmware_api.h"
#include "hostile.h"

#include <QDateTime>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace sim {

// log_ takes its limit from the member options_, because the parameter has been moved from by
// then. This relies on options_ being declared before log_.
Fleet::Fleet(SimulatorOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), log_(options_.logLimit) {
    // Address order everywhere: the control interface lists miners the way a scan would find them.
    std::sort(options_.miners.begin(), options_.miners.end(),
              [](const MinerSpec& a, const MinerSpec& b) { return a.ip < b.ip; });
    miners_.reserve(std::size_t(options_.miners.size()));
    // Each miner sits behind a unique_ptr, so its address stays fixed and byIp_, the listener
    // callbacks and the timers can hold raw pointers. Addresses must be unique: a second insert
    // with the same ip would replace the first in byIp_.
    for (const auto& spec : options_.miners) {
        miners_.push_back(std::make_unique<SimulatedMiner>(spec, options_));
        byIp_.insert(spec.ip, miners_.back().get());
    }
}

Fleet::~Fleet() {
    // Connections are children of this object. They must go before the members they use (the reaper,
    // the log, the miners), which the base class destructor would be too late for.
    for (auto& m : miners_) {
        listeners_.close(m->cgminerFd);
        listeners_.close(m->httpFd);
        m->cgminerFd = m->httpFd = -1;
    }
    // Deleting a child changes children(), so the loop works on a copy. QPointer turns null if
    // deleting one child already destroyed another, and deleting null does nothing.
    QList<QPointer<QObject>> kids;
    for (QObject* c : children())
        kids.append(c);
    for (const auto& c : kids)
        delete c.data();
}

SimulatedMiner* Fleet::miner(quint32 ip) const {
    return byIp_.value(ip, nullptr);
}

// Judged by the cgminer listener alone, since a miner without an HTTP API can be online too.
bool Fleet::isOnline(const SimulatedMiner& m) const {
    return m.cgminerFd >= 0;
}

// Calling this again without a state change does nothing. After a failed listen the descriptor
// stays negative, so a later call tries again; a cgminer listener opened just before an HTTP
// failure stays open.
bool Fleet::syncListeners(SimulatedMiner& m, QString* error, bool* inUse) {
    const bool online = !m.faults().offline && !m.rebooting;
    const bool wantHttp = online && m.servesHttp();
    if (!online && m.cgminerFd >= 0) {
        listeners_.close(m.cgminerFd);
        m.cgminerFd = -1;
    }
    if (!wantHttp && m.httpFd >= 0) {
        listeners_.close(m.httpFd);
        m.httpFd = -1;
    }
    SimulatedMiner* mp = &m;
    if (online && m.cgminerFd < 0) {
        m.cgminerFd = listeners_.listen(
            m.ip(), options_.cgminerPort, [this, mp](int fd) { acceptCgminer(mp, fd); }, error, inUse);
        if (m.cgminerFd < 0)
            return false;
    }
    if (wantHttp && m.httpFd < 0) {
        m.httpFd = listeners_.listen(
            m.ip(), options_.httpPort, [this, mp](int fd) { acceptHttp(mp, fd); }, error, inUse);
        if (m.httpFd < 0)
            return false;
    }
    return true;
}

Fleet::StartResult Fleet::start(QString* error) {
    bool inUse = false;
    for (auto& m : miners_)
        if (!syncListeners(*m, error, &inUse))
            return inUse ? StartResult::AddressInUse : StartResult::Failed;
    control_ = new QTcpServer(this);
    if (!control_->listen(QHostAddress(options_.controlHost), options_.controlPort)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(ipv4ToString(options_.controlHost))
                     .arg(options_.controlPort)
                     .arg(control_->errorString());
        return control_->serverError() == QAbstractSocket::AddressInUseError ? StartResult::AddressInUse
                                                                             : StartResult::Failed;
    }
    connect(control_, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is drained.
        while (QTcpSocket* s = control_->nextPendingConnection()) {
            HttpConnection::Settings settings;
            settings.keepAliveMs = 30000;
            settings.idleTimeoutMs = options_.idleTimeoutMs;
            auto* c = new HttpConnection(
                s,
                [this](HttpConnection* conn, HttpRequest& r, BodySink*) {
                    handleControlRequest(*this, conn, r);
                },
                nullptr, settings, &reaper_);
            c->setParent(this);
        }
    });
    return StartResult::Ok;
}

quint16 Fleet::controlPort() const {
    return control_ ? control_->serverPort() : 0;
}

namespace {
// Takes over the descriptor in both outcomes: the socket owns it on success, and it is closed here
// on failure.
QTcpSocket* adopt(int fd) {
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        return nullptr;
    }
    return socket;
}
} // namespace

// After true the descriptor belongs to the HeldSocket and the caller must not touch it.
bool Fleet::holdUnread(SimulatedMiner* m, int fd, const char* protocol) {
    if (!(qstrcmp(protocol, "http") == 0 ? m->faults().httpNoRead : m->faults().noRead))
        return false;
    (new HeldSocket(fd, &reaper_, options_.idleTimeoutMs, this))->setParent(this);
    LogEntry entry;
    entry.connection = nextConnectionId();
    entry.ip = m->ip();
    entry.protocol = QString::fromLatin1(protocol);
    entry.receivedAtMs = QDateTime::currentMSecsSinceEpoch();
    entry.outcome = QStringLiteral("unread");
    log_.add(std::move(entry));
    return true;
}

void Fleet::acceptCgminer(SimulatedMiner* m, int fd) {
    if (holdUnread(m, fd, "cgminer"))
        return;
    if (QTcpSocket* s = adopt(fd))
        (new CgminerSession(s, m, this))->setParent(this);
}

void Fleet::acceptHttp(SimulatedMiner* m, int fd) {
    if (holdUnread(m, fd, "http"))
        return;
    QTcpSocket* s = adopt(fd);
    if (!s)
        return;
    HttpConnection::Settings settings;
    settings.keepAliveMs = options_.keepAliveMs;
    settings.idleTimeoutMs = options_.idleTimeoutMs;
    auto* c = new HttpConnection(
        s,
        [this, m](HttpConnection* conn, HttpRequest& r, BodySink* sink) {
            handleFirmwareRequest(*this, *m, conn, r, sink);
        },
        firmwareBodySink, settings, &reaper_);
    c->setParent(this);
}

// The faults stay set even when a listener cannot be opened; the failure is only printed.
void Fleet::setFaults(SimulatedMiner& m, const Faults& faults) {
    m.setFaults(faults);
    QString error;
    bool inUse = false;
    if (!syncListeners(m, &error, &inUse))
        std::fprintf(stderr, "miner_simulator: %s\n", qPrintable(error));
}

void Fleet::rebootMiner(SimulatedMiner& m) {
    m.reboot();
    if (options_.rebootDowntimeMs <= 0)
        return;
    m.rebooting = true;
    // Let the answer to the reboot request leave before the listeners go away.
    QTimer::singleShot(0, this, [this, mp = &m] {
        // Passing the miner its own faults serves to run syncListeners. An offline fault set
        // during the downtime therefore still keeps the listeners closed afterwards.
        setFaults(*mp, mp->faults());
        QTimer::singleShot(options_.rebootDowntimeMs, this, [this, mp] {
            mp->rebooting = false;
            setFaults(*mp, mp->faults());
        });
    });
}

void Fleet::scheduleReboot(SimulatedMiner& m, int afterS, bool removeFirmware) {
    // The Fleet is the timer's context, so a pending reboot is dropped when the Fleet is
    // destroyed.
    QTimer::singleShot(std::chrono::seconds(afterS), this, [this, mp = &m, removeFirmware] {
        if (removeFirmware) {
            // Back to the stock firmware: the HTTP API disappears, cgminer stays.
            mp->markFirmwareRemoved();
            setFaults(*mp, mp->faults());
        }
        rebootMiner(*mp);
    });
}

} // namespace sim

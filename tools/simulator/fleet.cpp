#include "fleet.h"

#include "address.h"
#include "cgminer_session.h"
#include "control_server.h"
#include "firmware_api.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace sim {

Fleet::Fleet(SimulatorOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), log_(options_.logLimit) {
    // Address order everywhere: the control interface lists miners the way a scan would find them.
    std::sort(options_.miners.begin(), options_.miners.end(),
              [](const MinerSpec& a, const MinerSpec& b) { return a.ip < b.ip; });
    miners_.reserve(std::size_t(options_.miners.size()));
    for (const auto& spec : options_.miners) {
        miners_.push_back(std::make_unique<SimulatedMiner>(spec, options_));
        byIp_.insert(spec.ip, miners_.back().get());
    }
}

Fleet::~Fleet() {
    // Servers and connections are children of this object. They must go before the members they use
    // (the reaper, the log, the miners), which the base class destructor would be too late for.
    for (auto& m : miners_) {
        delete m->cgminerServer;
        delete m->httpServer;
        m->cgminerServer = m->httpServer = nullptr;
    }
    QList<QPointer<QObject>> kids;
    for (QObject* c : children())
        kids.append(c);
    for (const auto& c : kids)
        delete c.data();
}

SimulatedMiner* Fleet::miner(quint32 ip) const { return byIp_.value(ip, nullptr); }

bool Fleet::isOnline(const SimulatedMiner& m) const { return m.cgminerServer != nullptr; }

QTcpServer* Fleet::listenOn(quint32 ip, quint16 port, QString* error, bool* inUse) {
    auto* server = new QTcpServer(this);
    server->setMaxPendingConnections(1024);
    server->setListenBacklogSize(256);
    if (!server->listen(QHostAddress(ip), port)) {
        *inUse = server->serverError() == QAbstractSocket::AddressInUseError;
        *error = QStringLiteral("cannot listen on %1:%2: %3").arg(ipv4ToString(ip)).arg(port).arg(server->errorString());
        delete server;
        return nullptr;
    }
    return server;
}

bool Fleet::syncListeners(SimulatedMiner& m, QString* error, bool* inUse) {
    const bool online = !m.faults().offline && !m.rebooting;
    const bool wantHttp = online && m.servesHttp();
    if (!online && m.cgminerServer) {
        delete m.cgminerServer;
        m.cgminerServer = nullptr;
    }
    if (!wantHttp && m.httpServer) {
        delete m.httpServer;
        m.httpServer = nullptr;
    }
    if (online && !m.cgminerServer) {
        m.cgminerServer = listenOn(m.ip(), options_.cgminerPort, error, inUse);
        if (!m.cgminerServer)
            return false;
        SimulatedMiner* mp = &m;
        connect(m.cgminerServer, &QTcpServer::newConnection, this, [this, mp] { acceptCgminer(mp); });
    }
    if (wantHttp && !m.httpServer) {
        m.httpServer = listenOn(m.ip(), options_.httpPort, error, inUse);
        if (!m.httpServer)
            return false;
        SimulatedMiner* mp = &m;
        connect(m.httpServer, &QTcpServer::newConnection, this, [this, mp] { acceptHttp(mp); });
    }
    return true;
}

Fleet::StartResult Fleet::start(QString* error) {
    bool inUse = false;
    for (auto& m : miners_)
        if (!syncListeners(*m, error, &inUse))
            return inUse ? StartResult::AddressInUse : StartResult::Failed;
    control_ = listenOn(options_.controlHost, options_.controlPort, error, &inUse);
    if (!control_)
        return inUse ? StartResult::AddressInUse : StartResult::Failed;
    connect(control_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = control_->nextPendingConnection()) {
            HttpConnection::Settings settings;
            settings.keepAliveMs = 30000;
            settings.idleTimeoutMs = options_.idleTimeoutMs;
            auto* c = new HttpConnection(
                s, [this](HttpConnection* conn, HttpRequest& r, BodySink*) { handleControlRequest(*this, conn, r); },
                nullptr, settings, &reaper_);
            c->setParent(this);
        }
    });
    return StartResult::Ok;
}

quint16 Fleet::controlPort() const { return control_ ? control_->serverPort() : 0; }

void Fleet::acceptCgminer(SimulatedMiner* m) {
    if (!m->cgminerServer)
        return;
    while (QTcpSocket* s = m->cgminerServer->nextPendingConnection())
        (new CgminerSession(s, m, this))->setParent(this);
}

void Fleet::acceptHttp(SimulatedMiner* m) {
    if (!m->httpServer)
        return;
    HttpConnection::Settings settings;
    settings.keepAliveMs = options_.keepAliveMs;
    settings.idleTimeoutMs = options_.idleTimeoutMs;
    while (QTcpSocket* s = m->httpServer->nextPendingConnection()) {
        auto* c = new HttpConnection(
            s,
            [this, m](HttpConnection* conn, HttpRequest& r, BodySink* sink) {
                handleFirmwareRequest(*this, *m, conn, r, sink);
            },
            firmwareBodySink, settings, &reaper_);
        c->setParent(this);
    }
}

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
        setFaults(*mp, mp->faults());
        QTimer::singleShot(options_.rebootDowntimeMs, this, [this, mp] {
            mp->rebooting = false;
            setFaults(*mp, mp->faults());
        });
    });
}

void Fleet::scheduleReboot(SimulatedMiner& m, int afterS, bool removeFirmware) {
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

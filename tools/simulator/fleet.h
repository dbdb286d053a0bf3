#pragma once

#include "fleet_config.h"
#include "http_connection.h"
#include "listener_set.h"
#include "request_log.h"
#include "simulated_miner.h"

#include <QHash>
#include <QObject>

#include <memory>
#include <vector>

class QTcpServer;

namespace sim {

// Owns every simulated miner, its listening sockets, the request log and the control interface.
class Fleet : public QObject {
    Q_OBJECT
public:
    enum class StartResult { Ok, AddressInUse, Failed };

    explicit Fleet(SimulatorOptions options, QObject* parent = nullptr);
    ~Fleet() override;

    StartResult start(QString* error);
    quint16 controlPort() const;

    const SimulatorOptions& options() const { return options_; }
    RequestLog& log() { return log_; }
    IdleReaper* reaper() { return &reaper_; }
    const std::vector<std::unique_ptr<SimulatedMiner>>& miners() const { return miners_; }
    SimulatedMiner* miner(quint32 ip) const;
    bool isOnline(const SimulatedMiner& m) const;

    void setFaults(SimulatedMiner& m, const Faults& faults);
    void rebootMiner(SimulatedMiner& m);
    void scheduleReboot(SimulatedMiner& m, int afterS, bool removeFirmware);

private:
    // Opens or closes the miner's listeners to match its state (offline fault, reboot, firmware removed).
    bool syncListeners(SimulatedMiner& m, QString* error, bool* inUse);
    // A miner whose fault is never to read keeps the connection as it is; true when it did.
    bool holdUnread(SimulatedMiner* m, int fd, const char* protocol);
    void acceptCgminer(SimulatedMiner* m, int fd);
    void acceptHttp(SimulatedMiner* m, int fd);

    SimulatorOptions options_;
    std::vector<std::unique_ptr<SimulatedMiner>> miners_;
    QHash<quint32, SimulatedMiner*> byIp_;
    RequestLog log_;
    IdleReaper reaper_;
    ListenerSet listeners_;
    QTcpServer* control_ = nullptr;
};

} // namespace sim

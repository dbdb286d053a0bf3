#pragma once

// The headless part of the program's services: the worker pool, the miner clients over it, the
// task queue and the polling loop's fleet, built in that order with the program's settings and
// stopped in the reverse one. The desktop program builds them through AppServices (which adds the
// range list and its store); the command-line program builds them alone.

#include "core/miners/miner_clients.h"

#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>

class Clock;
class CredentialStore;
class DefaultUnlockPassword;
class Fleet;
class NotificationService;
class TaskQueue;
class WorkerPool;

class FleetServices : public QObject {
    Q_OBJECT
public:
    // The clock and the card list outlive these services.
    FleetServices(Clock& clock, NotificationService& notifications, QObject* parent = nullptr);
    ~FleetServices() override;

    // How a miner's dashboard address is opened; unset, opening does nothing. Before start().
    void setUrlOpener(std::function<void(const QUrl&)> opener) { urlOpener_ = std::move(opener); }
    // Where the default unlock password is kept; unset, the system's credential store. Before start().
    void setCredentialStore(std::shared_ptr<CredentialStore> store) { credentialStore_ = std::move(store); }
    // How the operator is told where the default unlock password is kept; unset, a card. Before start().
    void setCredentialNotice(std::function<void(const QString&)> notice) {
        credentialNotice_ = std::move(notice);
    }

    // Builds the pool, the clients, the queue and the fleet. The polling loop is not started.
    void start();
    // Ends the pool (pending jobs fail), then plans no further iteration and aborts the queue.
    // Final: the services do not start again.
    void stop();
    bool isStarted() const { return started_; }

    // Null before start(); they outlive a stop.
    WorkerPool* workerPool() const { return pool_; }
    const MinerClientsPtr& minerClients() const { return clients_; }
    TaskQueue* taskQueue() const { return queue_; }
    Fleet* fleet() const { return fleet_; }
    DefaultUnlockPassword* defaultUnlockPassword() const { return defaultPassword_; }

private:
    Clock& clock_;
    NotificationService& notifications_;
    std::function<void(const QUrl&)> urlOpener_;
    std::shared_ptr<CredentialStore> credentialStore_;
    std::function<void(const QString&)> credentialNotice_;
    bool started_ = false;
    bool stopped_ = false;
    WorkerPool* pool_ = nullptr;
    MinerClientsPtr clients_;
    TaskQueue* queue_ = nullptr;
    Fleet* fleet_ = nullptr;
    DefaultUnlockPassword* defaultPassword_ = nullptr;
};

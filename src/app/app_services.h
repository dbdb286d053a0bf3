#pragma once

// The program's background services, built and wired here and nowhere else. Start: the range
// store is attached to the range list (loading in the background), then the worker pool, the
// miner clients over it, the task queue, discovery and polling, the subscription that hands
// every new range list to discovery, and the polling loop. Stop: the range subscription first,
// then the worker pool, the polling timer and the queue's announcements of its current entry;
// last, the range store writes what is still queued and closes. A stop is final: the services do
// not start again.

#include "core/miners/base_miner.h"
#include "core/miners/miner_clients.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class AlertEngine;
class AlertHistory;
class Clock;
class Fleet;
class FleetServices;
class NotificationService;
class RangeList;
class TaskHistoryStore;
class TaskQueue;
class WorkerPool;

class AppServices : public QObject {
    Q_OBJECT
public:
    explicit AppServices(QObject* parent = nullptr);
    ~AppServices() override;

    // The range store's file; empty (the default) means the application data folder.
    void setRangeStoreFile(const QString& path) { rangeStoreFile_ = path; }
    // Where the alert rules are kept: empty (the default) for the program's own settings, else an INI file.
    void setAlertSettingsFile(const QString& path) { alertSettingsFile_ = path; }
    // How a miner's dashboard address is opened; unset, opening does nothing.
    void setUrlOpener(std::function<void(const QUrl&)> opener) { urlOpener_ = std::move(opener); }

    // `connectFleet` connects the fleet's receivers before its loop runs its first iteration.
    void start(const std::function<void(Fleet&)>& connectFleet = {});
    void stop();
    bool isStarted() const { return started_; }

    // There from construction.
    Clock& clock() const { return *clock_; }
    NotificationService* notifications() const { return notifications_; }
    // The operator's range list: loaded from the store by start().
    RangeList* rangeList() const { return rangeList_; }
    // Made by start(); null before it. They outlive a stop (the screens keep pointing at them).
    WorkerPool* workerPool() const;
    const MinerClientsPtr& minerClients() const;
    TaskQueue* taskQueue() const;
    // The finished tasks of earlier runs, and this run's written to the range store's file.
    TaskHistoryStore* taskHistory() const { return taskHistory_; }
    Fleet* fleet() const;
    // The alert rules at work on every map of miners the fleet hands out, and their kept history.
    AlertEngine* alerts() const { return alerts_; }
    AlertHistory* alertHistory() const { return alertHistory_; }
    // Writes the engine's rules to the settings.
    void saveAlertRules() const;

    // Shows the range list's problems and notices to the operator as cards.
    static void showRangeListNotices(RangeList& rangeList, NotificationService& notifications,
                                     QObject* context);

private:
    bool started_ = false;
    bool stopped_ = false;
    QString rangeStoreFile_;
    QString alertSettingsFile_;
    std::function<void(const QUrl&)> urlOpener_;
    Clock* clock_;
    NotificationService* notifications_;
    RangeList* rangeList_;
    FleetServices* work_;
    TaskHistoryStore* taskHistory_ = nullptr;
    AlertEngine* alerts_ = nullptr;
    AlertHistory* alertHistory_ = nullptr;
    bool lastIterationDiscovery_ = true;
    QMetaObject::Connection rangeSubscription_;
};

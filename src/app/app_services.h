#pragma once

// Brings the background services up and down in their fixed order. Start: the range store is
// attached to the range list (loading in the background), then the worker pool, the task queue,
// discovery and polling, the subscription that hands every new range list to
// discovery, and the polling loop. Stop: the range subscription first, then the worker pool, the
// polling timer and the queue's announcements of its current entry; last, the range store writes
// what is still queued and closes.

#include "core/miners/base_miner.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <functional>

class Fleet;
class RangeList;
class TaskQueue;
class NotificationService;

class AppServices : public QObject {
    Q_OBJECT
public:
    explicit AppServices(QObject* parent = nullptr);
    ~AppServices() override;

    // The range store's file; empty (the default) means the application data folder.
    void setRangeStoreFile(const QString& path) { rangeStoreFile_ = path; }

    // `connectFleet` connects the fleet's receivers before its loop runs its first iteration.
    void start(const std::function<void(Fleet&)>& connectFleet = {});
    void stop();
    bool isStarted() const { return started_; }

    // The operator's range list: there from construction, loaded from the store by start().
    RangeList* rangeList() const { return rangeList_; }
    // Made by the first start(); null before it.
    TaskQueue* taskQueue() const { return queue_; }
    Fleet* fleet() const { return fleet_; }

    // Shows the range list's problems and notices to the operator as cards.
    static void showRangeListNotices(RangeList& rangeList, NotificationService& notifications,
                                     QObject* context);

private:
    bool started_ = false;
    QString rangeStoreFile_;
    RangeList* rangeList_;
    TaskQueue* queue_ = nullptr;
    Fleet* fleet_ = nullptr;
    QMetaObject::Connection rangeSubscription_;
};

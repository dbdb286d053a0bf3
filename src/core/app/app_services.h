#pragma once

// Brings the background services up and down in their fixed order. Start: the range store is
// attached to the range list (loading in the background), then the worker pool, the task queue,
// discovery and polling with its callback, the subscription that hands every new range list to
// discovery, and the polling loop. Stop: the range subscription first, then the worker pool, the
// polling timer and the queue's announcements of its current entry; last, the range store writes
// what is still queued and closes.

#include "core/miners/base_miner.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <functional>

class RangeList;
class NotificationService;

class AppServices : public QObject {
    Q_OBJECT
public:
    using MinersCallback = std::function<void(const MinersMap&)>;

    explicit AppServices(QObject* parent = nullptr);
    ~AppServices() override;

    // Receives every new map of miners (the miners list's setMinersList). Set before start().
    void setMinersCallback(MinersCallback callback) { minersCallback_ = std::move(callback); }
    // The range store's file; empty (the default) means the application data folder.
    void setRangeStoreFile(const QString& path) { rangeStoreFile_ = path; }

    void start();
    void stop();
    bool isStarted() const { return started_; }

    // Shows the range list's problems and notices to the operator as cards.
    static void showRangeListNotices(RangeList& queries, NotificationService& notifications,
                                     QObject* context);

private:
    bool started_ = false;
    MinersCallback minersCallback_;
    QString rangeStoreFile_;
    QMetaObject::Connection queriesSubscription_;
};

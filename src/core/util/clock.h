#pragma once

// The source of time for every fixed delay of the program (the polling period, the probe stagger,
// job limits, card lifetimes). Each timed object is handed its clock, so tests can drive time
// instead of waiting for it.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

class TimerToken {
public:
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

private:
    bool cancelled_ = false;
};
using TimerHandle = std::shared_ptr<TimerToken>;

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time in milliseconds.
    virtual qint64 nowMs() const = 0;
    // Wall-clock time, for the times shown to the operator.
    virtual QDateTime now() const = 0;
    // Calls `fn` once after `delayMs`, on the thread of `context`, unless the handle was cancelled
    // or `context` was destroyed first.
    virtual TimerHandle singleShot(qint64 delayMs, QObject* context, std::function<void()> fn) = 0;

    // The system's time. It holds no state: an object given no clock reads this one, as a QTimer
    // would.
    static Clock& system();
    // `clock`, or the system's time when it is null.
    static Clock& orSystem(Clock* clock) { return clock ? *clock : system(); }
};

class SystemClock : public Clock {
public:
    qint64 nowMs() const override;
    QDateTime now() const override;
    TimerHandle singleShot(qint64 delayMs, QObject* context, std::function<void()> fn) override;
};

// A clock that only moves when told to. Timers fire inside advance(), in due order.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2024, 3, 5), QTime(7, 4, 9, 42)));
    qint64 nowMs() const override { return nowMs_; }
    QDateTime now() const override { return start_.addMSecs(nowMs_); }
    TimerHandle singleShot(qint64 delayMs, QObject* context, std::function<void()> fn) override;

    // Moves time forward by `ms`, firing every timer that falls due on the way, in order.
    void advance(qint64 ms);
    std::size_t pendingTimers() const { return timers_.size(); }

private:
    struct Entry {
        TimerHandle token;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> fn;
    };
    QDateTime start_;
    qint64 nowMs_ = 0;
    std::multimap<qint64, Entry> timers_;
};

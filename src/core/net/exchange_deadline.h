#pragma once

// The time-out of one short exchange, moved at each of its phases (connecting, then the answer)
// and almost never reached. What arrives of an answer does not move it: a deadline pushed back by
// every byte is one a device can hold off for as long as it keeps dripping.
//
// A QBasicTimer restarted at every step costs a timer id from Qt's global pool and the
// dispatcher's records each time; at 10,000 miners every five seconds that was a few percent of
// every worker's time. Here the deadline is a number, and the timer under it is started only when
// no timer runs yet or the new deadline comes sooner than the one it runs for. When a timer that
// ran for a deadline since pushed back fires, it is started again for what remains.
//
// The owner passes its timer events to `reached()` and gives up on the exchange when it says so.

#include <QBasicTimer>
#include <QObject>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <limits>

class ExchangeDeadline {
public:
    // The deadline is now `ms` from now, sooner or later than before.
    void start(qint64 ms, QObject* owner) {
        deadlineNs_ = nowNs() + ms * 1'000'000;
        if (timer_.isActive() && armedNs_ <= deadlineNs_)
            return;
        arm(ms, owner);
    }

    void stop() { timer_.stop(); }

    // Whether `event` is this deadline's timer (the owner passes other timers on).
    bool owns(const QTimerEvent* event) const { return event->timerId() == timer_.timerId(); }

    // For this deadline's timer event: true when the deadline is reached (the timer is then
    // stopped); false when it was pushed back meanwhile (the timer then runs for the rest).
    bool reached(QObject* owner) {
        const qint64 left = deadlineNs_ - nowNs();
        if (left <= 0) {
            timer_.stop();
            return true;
        }
        arm((left + 999'999) / 1'000'000, owner);
        return false;
    }

private:
    static qint64 nowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void arm(qint64 ms, QObject* owner) {
        // A timer that fires a little early (Qt rounds coarse timers) finds the deadline not yet
        // reached and runs again for the rest.
        armedNs_ = deadlineNs_;
        timer_.start(static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max())), owner);
    }

    QBasicTimer timer_;
    qint64 deadlineNs_ = 0;
    qint64 armedNs_ = 0;
};

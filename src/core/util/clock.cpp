/*
 * Both clocks return a shared cancel token with each timer and look at it only when the timer
 * falls due, so a cancelled timer stays queued until then. SystemClock waits through Qt's event
 * loop, while ManualClock keeps timers in a map keyed by due time and runs them inside advance().
 */
#include "core/util/clock.h"

#include <QElapsedTimer>
#include <QTimer>

Clock& Clock::system() {
    // Never destroyed: objects torn down among the static objects at exit may still read the time.
    static SystemClock* const clock = new SystemClock;
    return *clock;
}

qint64 SystemClock::nowMs() const {
    // Started by the first call, so readings count from then and not from program start.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTime();
}

TimerHandle SystemClock::singleShot(qint64 delayMs, QObject* context, std::function<void()> fn) {
    auto token = std::make_shared<TimerToken>();
    QTimer::singleShot(std::chrono::milliseconds(std::max<qint64>(0, delayMs)), context,
                       [token, fn = std::move(fn)] {
                           if (!token->isCancelled())
                               fn();
                       });
    return token;
}

ManualClock::ManualClock(QDateTime start) : start_(std::move(start)) {}

TimerHandle ManualClock::singleShot(qint64 delayMs, QObject* context, std::function<void()> fn) {
    auto token = std::make_shared<TimerToken>();
    timers_.emplace(nowMs_ + std::max<qint64>(0, delayMs),
                    Entry{token, QPointer<QObject>(context), context != nullptr, std::move(fn)});
    return token;
}

void ManualClock::advance(qint64 ms) {
    const qint64 target = nowMs_ + ms;
    while (!timers_.empty() && timers_.begin()->first <= target) {
        // Taken out of the map before its callback runs, so the callback may add timers, and those
        // due by the target still fire in this call: a 30 ms timer that rearms itself fires at 30,
        // 60 and 90 during advance(100) from 0.
        auto node = timers_.extract(timers_.begin());
        nowMs_ = std::max(nowMs_, node.key());
        Entry& entry = node.mapped();
        if (entry.token->isCancelled() || (entry.hasContext && entry.context.isNull()))
            continue;
        entry.fn();
    }
    nowMs_ = target;
}

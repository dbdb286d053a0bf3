#pragma once

// Items handed from any thread to the thread of one receiving object, in batches: one queued call
// carries everything pushed since the last one, instead of a queued call (and a wake-up of that
// thread) per item. Items are handled oldest first. Should the handler open an event loop of its
// own (a dialog), a further call posted as that loop runs delivers the rest meanwhile, still in
// the order pushed. (Posting that call before every batch, in case, cost a system call and an
// extra pass of the receiving thread's loop per batch.)
//
// With a cadence, a delivery that handed items over is followed by the next one `cadenceMs` later
// (on a timer of the receiver's thread) instead of at the next push: while items keep coming, the
// receiving thread is woken once per cadence for all of them rather than once per batch of each
// pushing thread. A delivery that finds nothing ends the cadence; the next push posts at once.

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <mutex>

template <typename T> class BatchedHandOver {
public:
    // `handle` runs on `receiver`'s thread; calls (and cadence timers) still waiting when the
    // receiver goes are dropped.
    BatchedHandOver(QObject* receiver, std::function<void(T)> handle, int cadenceMs = 0)
        : receiver_(receiver), handle_(std::move(handle)), cadenceMs_(cadenceMs) {}
    BatchedHandOver(const BatchedHandOver&) = delete;
    BatchedHandOver& operator=(const BatchedHandOver&) = delete;
    ~BatchedHandOver() {
        for (const auto& connection : nestedLoops_)
            QObject::disconnect(connection);
    }

    // From any thread.
    void push(T item) {
        bool post = false;
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
            post = !posted_;
            posted_ = true;
        }
        if (post)
            postDelivery();
    }

private:
    void postDelivery() {
        QMetaObject::invokeMethod(
            receiver_, [this] { deliver(); }, Qt::QueuedConnection);
    }

    // On the receiver's thread. Takes everything pushed so far under one lock (a lock per item
    // made the pushing threads wait on the receiver item by item), then hands the items over from
    // its own list, which a nested delivery (a handler's event loop) continues in order.
    void deliver() {
        watchNestedLoops();
        bool handled = false;
        for (;;) {
            if (taken_.empty()) {
                std::lock_guard lock(mutex_);
                if (items_.empty()) {
                    posted_ = handled && cadenceMs_ > 0;
                    if (posted_)
                        QTimer::singleShot(cadenceMs_, Qt::PreciseTimer, receiver_, [this] { deliver(); });
                    return;
                }
                posted_ = false;
                std::swap(taken_, items_);
            }
            handled = true;
            T item = std::move(taken_.front());
            taken_.pop_front();
            ++handling_;
            handle_(std::move(item));
            --handling_;
        }
    }

    // An event loop that runs while an item is being handled runs inside the handler: it gets a
    // call for the rest. Loops tell that they are about to wait, or that they woke (Qt's GLib
    // dispatcher says awake only after its wait), so both are watched.
    void watchNestedLoops() {
        if (watching_)
            return;
        watching_ = true;
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher)
            return;
        const auto nested = [this] {
            if (handling_ == 0 || taken_.empty())
                return;
            bool post = false;
            {
                std::lock_guard lock(mutex_);
                post = !posted_;
                posted_ = true;
            }
            if (post)
                postDelivery();
        };
        nestedLoops_[0] =
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, receiver_, nested);
        nestedLoops_[1] = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, receiver_, nested);
    }

    QObject* receiver_;
    std::function<void(T)> handle_;
    std::mutex mutex_;
    std::deque<T> items_; // pushed, not yet taken (under the lock)
    std::deque<T> taken_; // taken, not yet handled (the receiver's thread only)
    bool posted_ = false;
    int cadenceMs_ = 0;
    // The receiver's thread only.
    int handling_ = 0;
    bool watching_ = false;
    QMetaObject::Connection nestedLoops_[2];
};

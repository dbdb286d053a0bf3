#pragma once

// Items handed from any thread to the thread of one receiving object, in batches: one queued call
// carries everything pushed since the last one, instead of a queued call (and a wake-up of that
// thread) per item. Items are handled oldest first. Should the handler open an event loop of its
// own (a dialog), a further call posted before each item delivers the rest meanwhile, still in
// the order pushed.

#include <QMetaObject>
#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

template <typename T> class BatchedHandOver {
public:
    // `handle` runs on `receiver`'s thread; calls still queued when the receiver goes are dropped.
    BatchedHandOver(QObject* receiver, std::function<void(T)> handle)
        : receiver_(receiver), handle_(std::move(handle)) {}
    BatchedHandOver(const BatchedHandOver&) = delete;
    BatchedHandOver& operator=(const BatchedHandOver&) = delete;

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

    void deliver() {
        {
            std::lock_guard lock(mutex_);
            posted_ = false;
        }
        for (;;) {
            T item;
            bool post = false;
            {
                std::lock_guard lock(mutex_);
                if (items_.empty())
                    return;
                item = std::move(items_.front());
                items_.pop_front();
                post = !items_.empty() && !posted_;
                posted_ = posted_ || post;
            }
            if (post)
                postDelivery();
            handle_(std::move(item));
        }
    }

    QObject* receiver_;
    std::function<void(T)> handle_;
    std::mutex mutex_;
    std::deque<T> items_;
    bool posted_ = false;
};

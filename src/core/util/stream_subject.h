#pragma once

// A broadcast stream with synchronous delivery that keeps its latest value. Listeners are called
// in the order they subscribed, by the very call that adds a value. When the number of listeners
// goes from zero to one, the new listener gets the latest value at once (later listeners that
// join while others listen do not). Everything runs on one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace stream_detail {
template <typename T> struct State {
    struct Listener {
        std::uint64_t id;
        std::function<void(const T&)> onData;
        std::function<void()> onDone;
        bool active = true;
    };
    T value;
    bool closed = false;
    std::uint64_t nextId = 1;
    std::vector<std::shared_ptr<Listener>> listeners;

    explicit State(T initial) : value(std::move(initial)) {}

    void remove(std::uint64_t id) {
        for (auto it = listeners.begin(); it != listeners.end(); ++it) {
            if ((*it)->id == id) {
                (*it)->active = false;
                listeners.erase(it);
                return;
            }
        }
    }
};
} // namespace stream_detail

// A listener's registration. Cancels itself when destroyed, so a listener can never outlive
// the object whose members its callback touches.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto fn = std::exchange(cancel_, {}))
            fn();
    }
    bool isActive() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

// The listening side of a StreamSubject; cheap to copy, stays valid after the subject is gone.
template <typename T> class Stream {
public:
    explicit Stream(std::shared_ptr<stream_detail::State<T>> state) : state_(std::move(state)) {}

    // Subscribes. On a closed stream `onDone` runs at once and nothing is registered.
    [[nodiscard]] Subscription listen(std::function<void(const T&)> onData,
                                      std::function<void()> onDone = {}) const {
        auto state = state_;
        if (state->closed) {
            if (onDone)
                onDone();
            return {};
        }
        auto listener = std::make_shared<typename stream_detail::State<T>::Listener>();
        listener->id = state->nextId++;
        listener->onData = std::move(onData);
        listener->onDone = std::move(onDone);
        state->listeners.push_back(listener);
        if (state->listeners.size() == 1 && listener->onData) {
            const T latest = state->value;
            listener->onData(latest);
        }
        std::weak_ptr<stream_detail::State<T>> weak = state;
        const auto id = listener->id;
        return Subscription([weak, id] {
            if (auto s = weak.lock())
                s->remove(id);
        });
    }

    const T& value() const { return state_->value; }
    bool isClosed() const { return state_->closed; }

private:
    std::shared_ptr<stream_detail::State<T>> state_;
};

template <typename T> class StreamSubject {
public:
    explicit StreamSubject(T initial)
        : state_(std::make_shared<stream_detail::State<T>>(std::move(initial))) {}
    static StreamSubject seeded(T value) { return StreamSubject(std::move(value)); }

    StreamSubject(const StreamSubject&) = delete;
    StreamSubject& operator=(const StreamSubject&) = delete;
    StreamSubject(StreamSubject&&) = default;
    StreamSubject& operator=(StreamSubject&&) = default;
    ~StreamSubject() {
        if (state_)
            close();
    }

    const T& value() const { return state_->value; }
    bool isClosed() const { return state_->closed; }
    std::size_t listenerCount() const { return state_->listeners.size(); }

    // Stores the value and hands it to every current listener. Ignored once closed.
    void add(T value) {
        if (state_->closed)
            return;
        state_->value = std::move(value);
        const T delivered = state_->value;
        auto keepAlive = state_;
        const auto listeners = state_->listeners; // a listener may cancel or subscribe while we deliver
        for (const auto& listener : listeners) {
            if (listener->active && listener->onData)
                listener->onData(delivered);
        }
    }

    // Ends the stream: every listener's onDone runs once and all listeners are dropped.
    void close() {
        if (state_->closed)
            return;
        state_->closed = true;
        auto keepAlive = state_;
        auto listeners = std::move(state_->listeners);
        state_->listeners.clear();
        for (const auto& listener : listeners) {
            if (!listener->active)
                continue;
            listener->active = false;
            if (listener->onDone)
                listener->onDone();
        }
    }

    Stream<T> stream() const { return Stream<T>(state_); }
    [[nodiscard]] Subscription listen(std::function<void(const T&)> onData,
                                      std::function<void()> onDone = {}) const {
        return stream().listen(std::move(onData), std::move(onDone));
    }

private:
    std::shared_ptr<stream_detail::State<T>> state_;
};

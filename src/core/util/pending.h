#pragma once

// A pending result that can be completed from outside, exactly once: the program's "completer".
// It lives on one thread (normally the main thread). Listeners and awaiting coroutines are run
// synchronously, in registration order, by the call that completes it.

#include <QCoro/QCoroTask>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

template <typename T> class Pending {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::function<void()>> listeners;
    };

public:
    Pending() : state_(std::make_shared<State>()) {}

    bool isCompleted() const { return state_->done; }
    bool hasError() const { return state_->done && state_->error != nullptr; }
    std::exception_ptr error() const { return state_->error; }

    template <typename U = T>
    requires(!std::is_void_v<U>) const U& value() const { return *state_->value; }

    // Completes with a value unless already completed; returns whether this call completed it.
    template <typename U = T>
    requires(!std::is_void_v<U>) bool tryComplete(U value) const {
        if (state_->done)
            return false;
        state_->value.emplace(std::move(value));
        finish();
        return true;
    }

    template <typename U = T>
    requires std::is_void_v<U>
    bool tryComplete() const {
        if (state_->done)
            return false;
        state_->value.emplace();
        finish();
        return true;
    }

    bool tryCompleteError(std::exception_ptr error) const {
        if (state_->done)
            return false;
        state_->error = std::move(error);
        finish();
        return true;
    }

    template <typename E> bool tryCompleteError(const E& exception) const {
        return tryCompleteError(std::make_exception_ptr(exception));
    }

    // Runs `listener` once the result is there (at once when it already is).
    void onDone(std::function<void()> listener) const {
        if (state_->done) {
            listener();
            return;
        }
        state_->listeners.push_back(std::move(listener));
    }

    // Like onDone, with the completed result handed to the listener. A listener that captured its
    // own result would keep it, and everything it holds, alive while the result never completes.
    void onDoneWithSelf(std::function<void(const Pending&)> listener) const {
        if (state_->done) {
            listener(*this);
            return;
        }
        state_->listeners.push_back([weak = std::weak_ptr<State>(state_), listener = std::move(listener)] {
            if (auto state = weak.lock())
                listener(Pending(std::move(state)));
        });
    }

    // Awaitable from any coroutine running on the owning thread.
    bool await_ready() const noexcept { return state_->done; }
    void await_suspend(std::coroutine_handle<> handle) const {
        state_->listeners.push_back([handle] { handle.resume(); });
    }
    T await_resume() const {
        if (state_->error)
            std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>)
            return *state_->value;
    }

private:
    explicit Pending(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void finish() const {
        state_->done = true;
        auto listeners = std::move(state_->listeners);
        state_->listeners.clear();
        auto keepAlive = state_;
        for (auto& listener : listeners)
            listener();
    }

    std::shared_ptr<State> state_;
};

namespace pending_detail {
template <typename T> QCoro::Task<void> drive(QCoro::Task<T> task, Pending<T> target) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            target.tryComplete();
        } else {
            // Awaited on its own line: GCC 12 mishandles a co_await nested in a call's arguments.
            T value = co_await std::move(task);
            target.tryComplete(std::move(value));
        }
    } catch (...) {
        target.tryCompleteError(std::current_exception());
    }
}
} // namespace pending_detail

// Turns a running coroutine into a pending result that others can listen to.
template <typename T> Pending<T> toPending(QCoro::Task<T>&& task) {
    Pending<T> result;
    pending_detail::drive<T>(std::move(task), result);
    return result;
}

// A coroutine that waits for a pending result: lets code that returns QCoro::Task hand one back.
template <typename T> QCoro::Task<T> awaitPending(Pending<T> pending) {
    co_return co_await pending;
}

// The first present value among several pending optional values. An error wins when it comes
// before any present value; the result is absent only when every input gave absent. An empty
// list yields a result that never completes.
template <typename T>
Pending<std::optional<T>> anyNonNull(const std::vector<Pending<std::optional<T>>>& inputs) {
    Pending<std::optional<T>> result;
    auto counter = std::make_shared<std::size_t>(0);
    const std::size_t total = inputs.size();
    for (const auto& input : inputs) {
        input.onDoneWithSelf([result, counter, total](const Pending<std::optional<T>>& done) {
            if (done.hasError()) {
                result.tryCompleteError(done.error());
                return;
            }
            ++*counter;
            const auto& value = done.value();
            if (!result.isCompleted() && value.has_value())
                result.tryComplete(value);
            else if (!value.has_value() && *counter == total && !result.isCompleted())
                result.tryComplete(std::nullopt);
        });
    }
    return result;
}

#pragma once

// A result that is set from outside the coroutines waiting for it, exactly once: a reply handed
// back from another thread, a socket's or a dialog's signal, a queue settling an entry it dropped.
// Everything that is produced by a coroutine is a QCoro::Task instead; this type exists only where
// no coroutine produces the result. It lives on one thread (normally the main thread). Waiting
// coroutines are resumed synchronously, in the order they began to wait, by the call that sets
// it; each gets its own copy of the value. QCoro 0.8 has nothing with these properties: its
// signal and QFuture awaiters resume through the event loop.

#include <QCoro/QCoroTask>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

template <typename T> class ExternalResult {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiting;
    };

public:
    ExternalResult() : state_(std::make_shared<State>()) {}

    bool isSet() const { return state_->done; }

    // Sets the value unless already set; returns whether this call set it.
    template <typename U = T>
    requires(!std::is_void_v<U>) bool set(U value) const {
        if (state_->done)
            return false;
        state_->value.emplace(std::move(value));
        finish();
        return true;
    }

    template <typename U = T>
    requires std::is_void_v<U>
    bool set() const {
        if (state_->done)
            return false;
        state_->value.emplace();
        finish();
        return true;
    }

    bool fail(std::exception_ptr error) const {
        if (state_->done)
            return false;
        state_->error = std::move(error);
        finish();
        return true;
    }

    template <typename E> bool fail(const E& exception) const {
        return fail(std::make_exception_ptr(exception));
    }

    // A task that waits for the result: for code that hands it on as a QCoro::Task.
    QCoro::Task<T> task() const { return awaitResult(*this); }
    // The same for the result's one reader, which takes the value instead of a copy of it (a
    // record with dozens of texts costs an atomic count per text to copy and to drop). Whoever waits
    // after it gets what the value was left as.
    QCoro::Task<T> takeTask() const { return takeResult(*this); }

    // Awaits the result and takes its value (see takeTask()).
    class Taking {
    public:
        explicit Taking(ExternalResult result) : result_(std::move(result)) {}
        bool await_ready() const noexcept { return result_.await_ready(); }
        void await_suspend(std::coroutine_handle<> handle) const { result_.await_suspend(handle); }
        T await_resume() const { return result_.outcome(true); }

    private:
        ExternalResult result_;
    };
    Taking taken() const { return Taking(*this); }

    bool await_ready() const noexcept { return state_->done; }
    void await_suspend(std::coroutine_handle<> handle) const { state_->waiting.push_back(handle); }
    T await_resume() const { return outcome(false); }

private:
    // What a waiter gets: the failure thrown, or the value, taken or copied.
    T outcome(bool take) const {
        if (state_->error)
            std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) {
            if (take)
                return std::move(*state_->value);
            return *state_->value;
        }
    }

    static QCoro::Task<T> awaitResult(ExternalResult result) { co_return co_await result; }
    static QCoro::Task<T> takeResult(ExternalResult result) { co_return co_await result.taken(); }

    void finish() const {
        state_->done = true;
        auto waiting = std::move(state_->waiting);
        state_->waiting.clear();
        auto keepAlive = state_;
        for (auto handle : waiting)
            handle.resume();
    }

    std::shared_ptr<State> state_;
};

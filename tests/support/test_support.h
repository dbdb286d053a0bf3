#pragma once

#include "core/util/app_exception.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QMap>
#include <QString>
#include <QTest>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <variant>

// Path of a fixture file under tests/data.
QString testDataPath(const QString& relative);
// A file's bytes; a file that cannot be read fails the test and gives nothing.
QByteArray readTestFile(const QString& path);
// A table of "name<TAB>value" lines (names unique), as the decoding tables under tests/data hold.
QMap<QString, QString> readNameTable(const QString& path);
// The program's executable in this build.
QString appExecutablePath();

// gtest prints a QString in failure messages as its text.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Runs the event loop until `condition` holds or `timeoutMs` passes; returns whether it holds.
inline bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 10'000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// What a task ended with, for a test's checks: follow a task with track(), then wait for it.
template <typename T> class TaskOutcome {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State {
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
    };

public:
    bool isCompleted() const { return state_->done; }
    bool hasError() const { return state_->done && state_->error != nullptr; }
    std::exception_ptr error() const { return state_->error; }
    template <typename U = T>
    requires(!std::is_void_v<U>) const U& value() const { return *state_->value; }

private:
    template <typename U> friend TaskOutcome<U> track(QCoro::Task<U> task);
    static QCoro::Task<void> follow(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->value.emplace();
            } else {
                T value = co_await std::move(task);
                state->value.emplace(std::move(value));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Awaits `task` and keeps what it ends with. Synchronous when the task has already ended.
template <typename T> TaskOutcome<T> track(QCoro::Task<T> task) {
    TaskOutcome<T> outcome;
    TaskOutcome<T>::follow(std::move(task), outcome.state_);
    return outcome;
}

// Runs the event loop until the task has ended.
template <typename T> bool waitFor(const TaskOutcome<T>& outcome, int timeoutMs = 10'000) {
    return spinUntil([&] { return outcome.isCompleted(); }, timeoutMs);
}

// Runs the task to its end and gives its value; throws what it failed with, or when it took longer
// than `timeoutMs`.
template <typename T> T finishTask(QCoro::Task<T> task, int timeoutMs = 20'000) {
    auto pending = track(std::move(task));
    if (!waitFor(pending, timeoutMs))
        throw std::runtime_error("the operation did not finish in time");
    if (pending.hasError())
        std::rethrow_exception(pending.error());
    if constexpr (!std::is_void_v<T>)
        return pending.value();
}

// Runs the task to its end and gives the text of what it failed with (empty when it succeeded).
template <typename T> QString taskFailure(QCoro::Task<T> task, int timeoutMs = 20'000) {
    auto pending = track(std::move(task));
    if (!waitFor(pending, timeoutMs))
        return QStringLiteral("<did not finish>");
    return pending.hasError() ? errorText(pending.error()) : QString();
}

// The text of what a followed task failed with; empty while it runs or when it succeeded.
template <typename T> QString failureText(const TaskOutcome<T>& pending) {
    return pending.hasError() ? errorText(pending.error()) : QString();
}

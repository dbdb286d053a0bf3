#pragma once

#include "core/util/pending.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QTest>
#include <functional>

// Path of a fixture file under tests/data.
QString testDataPath(const QString& relative);
// The program's executable in this build.
QString appExecutablePath();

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

// Runs the event loop until the pending result is there.
template <typename T> bool waitFor(const Pending<T>& pending, int timeoutMs = 10'000) {
    return spinUntil([&] { return pending.isCompleted(); }, timeoutMs);
}

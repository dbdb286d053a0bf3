#pragma once

#include "core/util/app_exception.h"

// The error with which an aborted task's start fails. Every abort in this program comes from the
// task queue, so `byUser` stays false there.
class TaskAbortException : public AppException {
public:
    explicit TaskAbortException(const QString& taskName, bool byUser = false)
        : AppException(QStringLiteral("Task ") + taskName + QStringLiteral(" where aborted by ") +
                       (byUser ? QStringLiteral("user") : QStringLiteral("system"))) {}
};

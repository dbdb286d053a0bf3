#pragma once

// The operator's cancel of a command, from its processing card or the task history: asks once
// whether to cancel, then cancels through the queue.

#include <QString>
#include <memory>

class AnyTask;
class QMessageBox;
class QWidget;
class TaskQueue;

namespace CancelTaskPrompt {
inline const QString title = QStringLiteral("Cancel task");
inline const QString confirmText = QStringLiteral("Cancel task");
inline const QString keepText = QStringLiteral("Keep running");

// The question for the command named `taskName`.
QString question(const QString& taskName);

// Opens the question (window-modal, without blocking) over `parent`; "Cancel task" cancels the
// command `task` is (or is a step of) in `queue`, anything else leaves it running. The box
// deletes itself when closed.
QMessageBox* ask(QWidget* parent, TaskQueue* queue, std::shared_ptr<AnyTask> task);
} // namespace CancelTaskPrompt

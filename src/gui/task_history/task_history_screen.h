#pragma once

// The finished tasks of the queue's history, one entry per task: counts, times, durations and
// the error of every failed miner; an entry can be removed. The tasks of earlier runs (kept in the
// range store's file) come first.

#include "gui/component/navigation.h"

#include <QDateTime>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class BaseNotifiableTask;
struct TaskRecord;
class TaskQueue;
class QVBoxLayout;
class QLabel;
class RunningCommandsPanel;

class TaskHistoryScreen : public Page {
    Q_OBJECT
public:
    explicit TaskHistoryScreen(TaskQueue* service, QWidget* parent = nullptr);

    // A span as H:MM:SS.ffffff (0:00:03.250000), negative with a leading "-".
    static QString formatSpan(qint64 microseconds);
    // The span between two times, or "–" when either is absent.
    static QString formatSpan(const std::optional<QDateTime>& from, const std::optional<QDateTime>& to);

    int entryCount() const { return static_cast<int>(entries_.size()); }
    RunningCommandsPanel* runningCommands() const { return runningCommands_; }
    QWidget* entry(int index) const { return entries_.value(index); }

private:
    void rebuild(const QList<std::shared_ptr<BaseNotifiableTask>>& history);
    QWidget* makeEntry(const TaskRecord& task, std::function<void()> remove);

    QPointer<TaskQueue> service_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QLabel* emptyHint_;
    RunningCommandsPanel* runningCommands_;
    QList<QWidget*> entries_;
};

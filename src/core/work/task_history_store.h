#pragma once

// The task history kept across runs: every finished task the operator sees is written, as the
// history screen shows it, to a bounded journal in the program's SQLite file (the last 500 tasks).
// At start the tasks of earlier runs are read back; they are shown before this run's tasks and can
// be removed like them. A stored task that does not decode is skipped; a history that cannot be
// read or written is told once and never touches the range list.

#include "core/storage/journal_table.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <optional>

class BaseNotifiableTask;
class TaskQueue;

// What the history shows of one finished task.
struct TaskRecord {
    QString id;
    QString name;
    bool cancelled = false;
    qint64 iterations = 0;
    qint64 successes = 0;
    // Address (or "unknown address") and error text of every failed miner, in iteration order.
    QList<QPair<QString, QString>> errors;
    // The task's line on what it sent (BaseNotifiableTask::details); absent in most records.
    std::optional<QString> details;
    QDateTime created;
    std::optional<QDateTime> started;
    std::optional<QDateTime> completed;

    static TaskRecord of(const BaseNotifiableTask& task, QString id = {});
    QByteArray toJson() const;
    // Absent for a payload that is not a task record.
    static std::optional<TaskRecord> fromJson(const QByteArray& json);
    bool operator==(const TaskRecord&) const = default;
};

class TaskHistoryStore : public QObject {
    Q_OBJECT
public:
    static constexpr int maxTasks = 500;
    static JournalSpec journalSpec();

    // Follows the queue's history from now on and reads the earlier runs' tasks from `journal`.
    // Made a child of the queue, so every screen showing the queue's history finds it (of()).
    TaskHistoryStore(TaskQueue* queue, JournalTablePtr journal);
    ~TaskHistoryStore() override;

    static TaskHistoryStore* of(const TaskQueue* queue);

    // The tasks of earlier runs, oldest first; empty until read (earlierChanged()).
    const QList<TaskRecord>& earlier() const { return earlier_; }
    bool isLoaded() const { return loaded_; }
    // Removes a task of an earlier run from the screen and the file.
    void removeEarlier(const QString& id);

Q_SIGNALS:
    void earlierChanged();
    // A text the operator must be told (a history that could not be read or saved).
    void problemReported(const QString& text);

private:
    static QCoro::Task<void> load(QPointer<TaskHistoryStore> self, QCoro::Task<QList<JournalRow>> reading);
    void onHistoryChanged();

    QPointer<TaskQueue> queue_;
    JournalTablePtr journal_;
    QList<TaskRecord> earlier_;
    bool loaded_ = false;
    // This run's tasks already written, by task, with their keys.
    std::map<const BaseNotifiableTask*, QString> written_;
};

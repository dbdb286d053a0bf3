#include "core/work/task_history_store.h"

#include "core/util/app_exception.h"
#include "core/util/text_helpers.h"
#include "core/work/task_queue.h"
#include "core/work/tasks/base_notifiable_task.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <set>

namespace {
QJsonValue timeValue(const std::optional<QDateTime>& time) {
    // A missing or invalid time is stored as JSON null, which timeOf() reads back as absent
    // because null is not a number.
    return time && time->isValid() ? QJsonValue(time->toMSecsSinceEpoch()) : QJsonValue();
}

std::optional<QDateTime> timeOf(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(value.toDouble()), Qt::UTC);
}
} // namespace

TaskRecord TaskRecord::of(const BaseNotifiableTask& task, QString id) {
    TaskRecord record;
    record.id = id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : std::move(id);
    record.name = task.name();
    record.cancelled = task.isCancelled();
    record.iterations = task.iterations();
    record.successes = task.resultCount();
    task.forEachError([&record, &task](qint64 iteration, const std::exception_ptr& error) {
        record.errors.append(
            {task.getIpByIteration(iteration).value_or(QStringLiteral("unknown address")), errorText(error)});
    });
    record.details = task.details();
    record.created = task.createTime();
    record.started = task.startTime();
    record.completed = task.endTime();
    return record;
}

QByteArray TaskRecord::toJson() const {
    QJsonArray errorList;
    for (const auto& [address, text] : errors)
        errorList.append(QJsonArray{address, text});
    QJsonObject object{{QStringLiteral("name"), name},
                       {QStringLiteral("cancelled"), cancelled},
                       {QStringLiteral("iterations"), iterations},
                       {QStringLiteral("successes"), successes},
                       {QStringLiteral("errors"), errorList},
                       {QStringLiteral("created"), timeValue(created)},
                       {QStringLiteral("started"), timeValue(started)},
                       {QStringLiteral("completed"), timeValue(completed)}};
    // Written only when present: records without it read as they always did.
    if (details)
        object.insert(QStringLiteral("details"), *details);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<TaskRecord> TaskRecord::fromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue name = object.value(QStringLiteral("name"));
    const auto created = timeOf(object.value(QStringLiteral("created")));
    if (!name.isString() || !created)
        return std::nullopt;
    TaskRecord record;
    record.name = name.toString();
    record.cancelled = object.value(QStringLiteral("cancelled")).toBool();
    record.iterations = object.value(QStringLiteral("iterations")).toInteger();
    record.successes = object.value(QStringLiteral("successes")).toInteger();
    for (const QJsonValue& entry : object.value(QStringLiteral("errors")).toArray()) {
        const QJsonArray pair = entry.toArray();
        if (pair.size() == 2 && pair[0].isString() && pair[1].isString())
            // Written before texts were bounded, or by hand: read as errorText would give it now.
            record.errors.append({boundedLine(pair[0].toString(), errorTextMaxChars),
                                  boundedLine(pair[1].toString(), errorTextMaxChars)});
    }
    if (const QJsonValue details = object.value(QStringLiteral("details")); details.isString())
        record.details = boundedLine(details.toString(), errorTextMaxChars);
    record.created = *created;
    record.started = timeOf(object.value(QStringLiteral("started")));
    record.completed = timeOf(object.value(QStringLiteral("completed")));
    return record;
}

JournalSpec TaskHistoryStore::journalSpec() {
    JournalSpec spec;
    spec.table = QStringLiteral("task_history");
    spec.version = 1;
    spec.maxRows = maxTasks;
    spec.title = QStringLiteral("task history");
    return spec;
}

TaskHistoryStore::TaskHistoryStore(TaskQueue* queue, JournalTablePtr journal)
    : QObject(queue), queue_(queue), journal_(std::move(journal)) {
    QPointer<TaskHistoryStore> self(this);
    // Set before the first write and the read below, so that a problem in either can already be
    // reported. The guarded pointer covers a journal that outlives the store.
    journal_->setProblemHandler([self](const QString& text) {
        if (self)
            Q_EMIT self->problemReported(text);
    });
    // Tasks already in the queue's history are this run's: written like the later ones.
    onHistoryChanged();
    connect(queue, &TaskQueue::historyChanged, this, &TaskHistoryStore::onHistoryChanged);
    load(self, journal_->readAll());
}

TaskHistoryStore::~TaskHistoryStore() = default;

TaskHistoryStore* TaskHistoryStore::of(const TaskQueue* queue) {
    return queue ? queue->findChild<TaskHistoryStore*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Static, with a guarded pointer instead of `this`, because the store may be destroyed while the
// read is awaited; nothing of it may be touched before the check after the await.
QCoro::Task<void> TaskHistoryStore::load(QPointer<TaskHistoryStore> self,
                                         QCoro::Task<QList<JournalRow>> reading) {
    const QList<JournalRow> rows = co_await std::move(reading);
    if (!self)
        co_return;
    // Collected after the await, so tasks that finished during the read are included and do not
    // show up twice.
    std::set<QString> ours;
    for (const auto& [task, key] : self->written_)
        ours.insert(key);
    QList<TaskRecord> earlier;
    int skipped = 0;
    for (const auto& row : rows) {
        if (ours.count(row.key))
            continue; // written in this run before the read reached the file
        auto record = TaskRecord::fromJson(row.payload);
        if (!record) {
            ++skipped;
            continue;
        }
        record->id = row.key;
        earlier.append(std::move(*record));
    }
    if (skipped > 0)
        qWarning("Task history: %d stored task(s) could not be read and were skipped", skipped);
    // The list and the flag are both set before the signal, so a slot that asks for either sees
    // the finished state.
    self->earlier_ = std::move(earlier);
    self->loaded_ = true;
    Q_EMIT self->earlierChanged();
}

void TaskHistoryStore::removeEarlier(const QString& id) {
    const auto before = earlier_.size();
    earlier_.removeIf([&id](const TaskRecord& record) { return record.id == id; });
    // An unknown id changed nothing, so neither the journal nor the listeners hear of it.
    if (earlier_.size() == before)
        return;
    journal_->remove({id});
    Q_EMIT earlierChanged();
}

// Brings the journal in line with the queue in two passes. With A and B in written_ and a history
// of B and C, the first pass writes C and skips B, and the second deletes A. Running it again on
// the same history does nothing, which is why the constructor can call it directly.
void TaskHistoryStore::onHistoryChanged() {
    if (!queue_)
        return;
    const TaskHistory& history = queue_->taskHistory();
    std::set<const BaseNotifiableTask*> present;
    QList<JournalRow> rows;
    for (const auto& task : history) {
        if (!task)
            continue;
        present.insert(task.get());
        if (written_.count(task.get()))
            continue;
        const TaskRecord record = TaskRecord::of(*task);
        // The key is remembered with the task because a later removal has only this map to find
        // the row by.
        written_.emplace(task.get(), record.id);
        // A task without an end time is filed under its creation time, so every row has a time.
        const QDateTime time = record.completed.value_or(record.created);
        rows.append(JournalRow{record.id, time.toMSecsSinceEpoch(), record.toJson()});
    }
    QStringList removed;
    for (auto it = written_.begin(); it != written_.end();) {
        // The stored pointers are only compared, not dereferenced, so a task that no longer exists
        // does no harm here.
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        removed.append(it->second);
        it = written_.erase(it);
    }
    if (!rows.isEmpty())
        journal_->write(std::move(rows));
    if (!removed.isEmpty())
        journal_->remove(std::move(removed));
}

#pragma once

// The task-history button of the app bars: a history icon whose tooltip counts the finished
// tasks; a click opens the task history.

#include <QPointer>
#include <QToolButton>
#include <memory>

class TaskQueue;
class BaseNotifiableTask;

class TasksProgress : public QToolButton {
    Q_OBJECT
public:
    explicit TasksProgress(TaskQueue* service, QWidget* parent = nullptr);

    // The tooltip as plain text ("Task history\n\nTotal: …").
    const QString& tooltipText() const { return text_; }
    static QString tooltipFor(const QList<std::shared_ptr<BaseNotifiableTask>>& history);

private:
    void update(const QList<std::shared_ptr<BaseNotifiableTask>>& history);
    void openHistory();

    QPointer<TaskQueue> service_;
    QString text_;
};

#include "gui/task_history/tasks_progress.h"

#include "core/work/task_queue.h"
#include "gui/component/navigation.h"
#include "gui/task_history/task_history_screen.h"
#include "gui/theme/icons.h"

TasksProgress::TasksProgress(TaskQueue* service, QWidget* parent) : QToolButton(parent), service_(service) {
    setObjectName(QStringLiteral("appBarButton"));
    setIcon(Icons::icon(Icons::history, Qt::white, 24));
    setIconSize(QSize(24, 24));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Task history"));
    connect(this, &QToolButton::clicked, this, &TasksProgress::openHistory);
    if (service_) {
        update(service_->taskHistory());
        connect(service_, &TaskQueue::historyChanged, this,
                [this](const TaskHistory& history) { update(history); });
    } else {
        update({});
    }
}

QString TasksProgress::tooltipFor(const QList<std::shared_ptr<BaseNotifiableTask>>& history) {
    qsizetype withErrors = 0;
    qsizetype skipped = 0;
    for (const auto& task : history) {
        if (task->errorCount() > 0)
            ++withErrors;
        if (task->iterations() == 0)
            ++skipped;
    }
    return QStringLiteral("Task history\n\nTotal: ") + QString::number(history.size()) +
           QStringLiteral("\nCompleted: ") + QString::number(history.size()) +
           QStringLiteral("\nHas errors: ") + QString::number(withErrors) + QStringLiteral("\nSkipped: ") +
           QString::number(skipped);
}

void TasksProgress::update(const QList<std::shared_ptr<BaseNotifiableTask>>& history) {
    text_ = tooltipFor(history);
    // White monospaced 10-point text on the dark tooltip background.
    setToolTip(
        QStringLiteral("<pre style=\"font-family: monospace; font-size: 10pt; color: white; margin: 0;\">") +
        text_.toHtmlEscaped() + QStringLiteral("</pre>"));
    setAccessibleDescription(text_.section(u'\n', 2).replace(u'\n', QStringLiteral(", ")));
}

void TasksProgress::openHistory() {
    if (!service_)
        return;
    if (auto* stack = NavigationStack::of(this))
        stack->push(new TaskHistoryScreen(service_));
}

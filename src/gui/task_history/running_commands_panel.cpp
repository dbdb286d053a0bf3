#include "gui/task_history/running_commands_panel.h"

#include "core/work/task_queue.h"
#include "gui/component/cancel_task_prompt.h"
#include "gui/component/plain_label.h"
#include "gui/theme/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

RunningCommandsPanel::RunningCommandsPanel(TaskQueue* queue, QWidget* parent)
    : QWidget(parent), queue_(queue) {
    setObjectName(QStringLiteral("runningCommands"));
    setAccessibleName(QStringLiteral("Commands in progress"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    if (queue_) {
        connect(queue_, &TaskQueue::queueChanged, this, &RunningCommandsPanel::rebuild);
        connect(queue_, &TaskQueue::historyChanged, this, &RunningCommandsPanel::rebuild);
    }
    // The signals only report later changes, so this first run shows commands already queued and
    // hides the panel if there are none.
    rebuild();
}

// An index outside the list makes value() return null, which ends as an empty string.
QString RunningCommandsPanel::rowText(int index) const {
    auto* row = rows_.value(index);
    auto* label = row ? row->findChild<QLabel*>(QStringLiteral("commandState")) : nullptr;
    return label ? label->text() : QString();
}

QPushButton* RunningCommandsPanel::cancelButton(int index) const {
    auto* row = rows_.value(index);
    return row ? row->findChild<QPushButton*>(QStringLiteral("cancelTask")) : nullptr;
}

void RunningCommandsPanel::rebuild() {
    for (QWidget* row : std::as_const(rows_)) {
        layout_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    const QList<QueuedTaskPtr> entries = queue_ ? queue_->commandEntries() : QList<QueuedTaskPtr>{};
    for (const auto& entry : entries) {
        const std::shared_ptr<AnyTask> task = entry->task;
        auto* row = new QFrame(this);
        row->setObjectName(QStringLiteral("runningCommand"));
        row->setStyleSheet(QStringLiteral("QFrame#runningCommand { background: %1; border-radius: 8px; }")
                               .arg(Palette::blueGrey50.name()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 8, 8, 8);
        QString state = QStringLiteral("Waiting");
        if (task->isCancelled())
            state = QStringLiteral("Cancelling");
        else if (entry == queue_->runningCommand())
            state = QStringLiteral("Running");
        auto* label = plainLabel(task->name() + QStringLiteral(": ") + state, row);
        label->setObjectName(QStringLiteral("commandState"));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey800.name()));
        line->addWidget(label, 1);
        if (!task->isCancelled()) {
            auto* cancel = new QPushButton(QStringLiteral("Cancel"), row);
            cancel->setObjectName(QStringLiteral("cancelTask"));
            cancel->setAccessibleName(QStringLiteral("Cancel ") + task->name());
            cancel->setCursor(Qt::PointingHandCursor);
            const std::weak_ptr<AnyTask> weak = task;
            connect(cancel, &QPushButton::clicked, this, [this, weak] {
                if (auto t = weak.lock())
                    CancelTaskPrompt::ask(this, queue_, t);
            });
            line->addWidget(cancel);
        }
        row->setAccessibleName(label->text());
        layout_->addWidget(row);
        rows_.append(row);
    }
    setVisible(!rows_.isEmpty());
}

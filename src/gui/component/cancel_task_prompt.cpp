/*
 * Asks before a command is cancelled and passes a confirmed cancel on to the queue. The call
 * returns while the box is still open, so the answer arrives later through the button signal and
 * takes effect only if the queue and the task still exist by then.
 */
#include "gui/component/cancel_task_prompt.h"

#include "core/work/task_queue.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

QString CancelTaskPrompt::question(const QString& taskName) {
    return QStringLiteral("Cancel ") + taskName +
           QStringLiteral("?\n\nMiners not reached yet are not sent the command and are reported as "
                          "\"Not sent: cancelled\". Exchanges already under way finish.");
}

QMessageBox* CancelTaskPrompt::ask(QWidget* parent, TaskQueue* queue, std::shared_ptr<AnyTask> task) {
    auto* box = new QMessageBox(QMessageBox::Question, title, question(task ? task->name() : QString()),
                                QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("cancelTaskPrompt"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* confirm = box->addButton(confirmText, QMessageBox::AcceptRole);
    QPushButton* keep = box->addButton(keepText, QMessageBox::RejectRole);
    // Keeping the task is both the default and the Escape answer, so a stray key does not cancel
    // it.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    QPointer<TaskQueue> target = queue;
    // The weak pointer keeps an open question from prolonging the life of a task that has ended
    // meanwhile.
    std::weak_ptr<AnyTask> weak = task;
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [confirm, target, weak](QAbstractButton* clicked) {
                         if (clicked != confirm || !target)
                             return;
                         if (auto t = weak.lock())
                             target->cancel(t);
                     });
    box->open();
    return box;
}

#pragma once

// The commands not finished yet, above the task history: the running one, then the waiting ones
// in turn, each with its "Cancel" (which asks once before it cancels).

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;
class TaskQueue;

class RunningCommandsPanel : public QWidget {
    Q_OBJECT
public:
    explicit RunningCommandsPanel(TaskQueue* queue, QWidget* parent = nullptr);

    int rowCount() const { return static_cast<int>(rows_.size()); }
    // "<name>: Running", "<name>: Waiting" or "<name>: Cancelling".
    QString rowText(int index) const;
    // The row's "Cancel"; null once the command was cancelled.
    QPushButton* cancelButton(int index) const;

private:
    void rebuild();

    QPointer<TaskQueue> queue_;
    QVBoxLayout* layout_;
    QList<QWidget*> rows_;
};

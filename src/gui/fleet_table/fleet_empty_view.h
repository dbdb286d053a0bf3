#pragma once

// What the fleet table's place shows while the list is empty: the progress of a running
// discovery, or nothing.

#include <QWidget>
#include <memory>

class AnyTask;
class TaskQueue;
class ProgressLine;
class QFrame;
struct QueuedTask;

class FleetEmptyView : public QWidget {
    Q_OBJECT
public:
    static inline const QString discoveringText = QStringLiteral("Discovering miners: ");

    explicit FleetEmptyView(TaskQueue* tasks, QWidget* parent = nullptr);

    bool showsDiscovery() const;
    double progress() const;

private:
    void showTask(const std::shared_ptr<QueuedTask>& entry);

    QFrame* card_;
    ProgressLine* bar_;
    std::weak_ptr<AnyTask> shownTask_;
};

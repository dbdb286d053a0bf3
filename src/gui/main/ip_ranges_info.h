#pragma once

// The line above the fleet table: the enabled ranges, and on the right the progress of a refresh
// or of a discovery over already known miners.

#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class AnyTask;
class TaskQueue;
class ProgressLine;
class RangeList;
struct RangeListState;
struct QueuedTask;

class IpRangesInfo : public QWidget {
    Q_OBJECT
public:
    IpRangesInfo(RangeList* rangeList, TaskQueue* tasks, QWidget* parent = nullptr);

    QString rangesText() const;
    bool showsProgress() const;
    QString taskName() const;
    double progress() const;

    // Whether a task gets the progress line: a refresh, or a discovery over known miners.
    static bool followsTask(const AnyTask& task);

private:
    void showRanges(const RangeListState& state);
    void showTask(const std::shared_ptr<QueuedTask>& entry);

    QLabel* ranges_;
    QWidget* progressPart_;
    ProgressLine* bar_;
    QLabel* taskName_;
    std::weak_ptr<AnyTask> shownTask_;
};

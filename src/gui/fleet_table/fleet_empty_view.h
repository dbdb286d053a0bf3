#pragma once

// What the fleet table's place shows while the list is empty: the progress of a running
// discovery; otherwise one line that says what to do (add or enable a range on the scanner page)
// or what the last scan found (which ranges, when, and that nothing answered).

#include <QDateTime>
#include <QStringList>
#include <QWidget>
#include <memory>

class AnyTask;
class TaskQueue;
class ProgressLine;
class QFrame;
class QLabel;
class QPushButton;
class RangeList;
struct RangeListState;
struct QueuedTask;

class FleetEmptyView : public QWidget {
    Q_OBJECT
public:
    static inline const QString discoveringText = QStringLiteral("Discovering miners: ");

    explicit FleetEmptyView(TaskQueue* tasks, QWidget* parent = nullptr);

    bool showsDiscovery() const;
    double progress() const;

    // The ranges the guidance speaks of; without them it stays silent.
    void setRangeList(RangeList* rangeList);
    // The guidance line as shown; empty while a discovery runs or without a range list.
    QString guidance() const;
    QPushButton* scannerButton() const { return scannerButton_; }

Q_SIGNALS:
    // The operator asks for the scanner page.
    void scannerRequested();

private:
    void showTask(const std::shared_ptr<QueuedTask>& entry);
    void updateGuidance();

    QFrame* card_;
    ProgressLine* bar_;
    std::weak_ptr<AnyTask> shownTask_;
    RangeList* rangeList_ = nullptr;
    QWidget* guide_;
    QLabel* guideText_;
    QPushButton* scannerButton_;
    // The last discovery that ended: the ranges it scanned and when it ended.
    QStringList scannedRanges_;
    QDateTime scannedAt_;
};

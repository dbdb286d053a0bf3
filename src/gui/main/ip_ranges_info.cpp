#include "gui/main/ip_ranges_info.h"

#include "core/storage/range_list.h"
#include "core/work/task_queue.h"
#include "core/work/tasks/update_statistics_task.h"
#include "gui/component/plain_label.h"
#include "gui/component/progress_line.h"
#include "gui/theme/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

IpRangesInfo::IpRangesInfo(RangeList* rangeList, TaskQueue* tasks, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ipRangesInfo"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(16);

    ranges_ = plainLabel(this);
    ranges_->setObjectName(QStringLiteral("enabledRanges"));
    ranges_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::grey600.name()));
    ranges_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ranges_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ranges_->setMinimumHeight(ranges_->fontMetrics().height() + 16);
    layout->addWidget(ranges_, 1);

    progressPart_ = new QWidget(this);
    progressPart_->setFixedWidth(240);
    auto* progressLayout = new QVBoxLayout(progressPart_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(4);
    bar_ = new ProgressLine(4, Palette::lightGreen, Palette::blueGrey100, progressPart_);
    taskName_ = plainLabel(progressPart_);
    QFont small = taskName_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    small.setWeight(QFont::Medium);
    taskName_->setFont(small);
    taskName_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::tertiary.name()));
    taskName_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    progressLayout->addStretch(1);
    progressLayout->addWidget(bar_);
    progressLayout->addWidget(taskName_);
    progressLayout->addStretch(1);
    // Keeps the line's height when the progress comes and goes.
    auto policy = progressPart_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    progressPart_->setSizePolicy(policy);
    layout->addWidget(progressPart_, 0, Qt::AlignRight | Qt::AlignVCenter);
    progressPart_->hide();

    showRanges(rangeList->state());
    connect(rangeList, &RangeList::stateChanged, this, &IpRangesInfo::showRanges);
    if (tasks) {
        showTask(tasks->currentTask());
        connect(tasks, &TaskQueue::currentTaskChanged, this, &IpRangesInfo::showTask);
    }
}

QString IpRangesInfo::rangesText() const {
    return ranges_->text();
}
// Asks whether the part was hidden explicitly. isVisible() would also be false while the
// surrounding window is not on screen.
bool IpRangesInfo::showsProgress() const {
    return !progressPart_->isHidden();
}
QString IpRangesInfo::taskName() const {
    return taskName_->text();
}
double IpRangesInfo::progress() const {
    return bar_->fraction();
}

// A discovery that starts with no known miners is refused, as is every other type of task. The
// pointer casts yield null for a different type and do not throw.
bool IpRangesInfo::followsTask(const AnyTask& task) {
    if (const auto* discovery = dynamic_cast<const DiscoverTask*>(&task))
        return !discovery->knownMiners().isEmpty();
    return dynamic_cast<const UpdateStatisticsTask*>(&task) != nullptr;
}

void IpRangesInfo::showRanges(const RangeListState& state) {
    const QString text = state.checkedRanges.join(QStringLiteral("     "));
    ranges_->setText(text);
    ranges_->setToolTip(text.isEmpty() ? QString() : plainRichText(state.checkedRanges.join(u'\n')));
    ranges_->setAccessibleName(text.isEmpty() ? QStringLiteral("No enabled ranges")
                                              : QStringLiteral("Enabled ranges: ") +
                                                    state.checkedRanges.join(QStringLiteral(", ")));
}

void IpRangesInfo::showTask(const std::shared_ptr<QueuedTask>& entry) {
    const std::shared_ptr<AnyTask> task = entry ? entry->task : nullptr;
    // The same task reported again keeps its binding, so the bar is not set up a second time.
    if (task && task == shownTask_.lock())
        return;
    if (!task || !followsTask(*task)) {
        // Forgetting the task lets it be shown again if it returns as the current one; unbinding
        // detaches the bar from the task it followed.
        shownTask_.reset();
        bar_->unbind();
        progressPart_->hide();
        return;
    }
    shownTask_ = task;
    taskName_->setText(task->name());
    bar_->setAccessibleName(task->name());
    bar_->bind(*task);
    progressPart_->show();
}

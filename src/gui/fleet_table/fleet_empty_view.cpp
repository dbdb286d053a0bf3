#include "gui/fleet_table/fleet_empty_view.h"

#include "core/work/task_queue.h"
#include "gui/component/progress_line.h"
#include "gui/theme/palette.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QVBoxLayout>

FleetEmptyView::FleetEmptyView(TaskQueue* tasks, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("discoveryCard"));
    card_->setStyleSheet(QStringLiteral("#discoveryCard { background: white; border-radius: 8px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(card_);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 60));
    card_->setGraphicsEffect(shadow);
    auto* cardLayout = new QVBoxLayout(card_);
    cardLayout->setContentsMargins(24, 18, 24, 22);
    cardLayout->setSpacing(12);
    auto* label = new QLabel(discoveringText, card_);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey800.name()));
    bar_ = new ProgressLine(16, Palette::lightGreen, Palette::blueGrey100, card_);
    bar_->setFixedWidth(250);
    bar_->setAccessibleName(QStringLiteral("Discovering miners"));
    cardLayout->addWidget(label);
    cardLayout->addWidget(bar_);
    layout->addWidget(card_, 0, Qt::AlignCenter);
    card_->hide();

    if (tasks) {
        showTask(tasks->currentTask());
        connect(tasks, &TaskQueue::currentTaskChanged, this, &FleetEmptyView::showTask);
    }
}

bool FleetEmptyView::showsDiscovery() const {
    return !card_->isHidden();
}
double FleetEmptyView::progress() const {
    return bar_->fraction();
}

void FleetEmptyView::showTask(const std::shared_ptr<QueuedTask>& entry) {
    const std::shared_ptr<AnyTask> task = entry ? entry->task : nullptr;
    if (task && task == shownTask_.lock())
        return;
    // A discovery, alone or as the first step of a composite task.
    if (!task || !isTaskOfType<DiscoverTask>(*task)) {
        shownTask_.reset();
        bar_->unbind();
        card_->hide();
        return;
    }
    shownTask_ = task;
    bar_->bind(*task);
    card_->show();
}

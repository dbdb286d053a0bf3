#include "gui/fleet_table/fleet_empty_view.h"

#include "core/storage/range_list.h"
#include "core/util/text_helpers.h"
#include "core/work/task_queue.h"
#include "gui/component/plain_label.h"
#include "gui/component/progress_line.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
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
    auto* label = plainLabel(discoveringText, card_);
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

    guide_ = new QWidget(this);
    auto* guideLayout = new QVBoxLayout(guide_);
    guideLayout->setSpacing(14);
    guideText_ = plainLabel(guide_);
    guideText_->setAlignment(Qt::AlignCenter);
    guideText_->setWordWrap(true);
    guideText_->setMaximumWidth(720);
    guideText_->setStyleSheet(QStringLiteral("color: %1; font-size: 11pt;").arg(Palette::blueGrey700.name()));
    scannerButton_ = new QPushButton(Icons::icon(Icons::search, Palette::white, 20),
                                     QStringLiteral("Open the scanner page"), guide_);
    scannerButton_->setObjectName(QStringLiteral("scannerButton"));
    scannerButton_->setAccessibleName(scannerButton_->text());
    scannerButton_->setCursor(Qt::PointingHandCursor);
    scannerButton_->setStyleSheet(
        QStringLiteral(
            "QPushButton#scannerButton { background: %1; color: white; border: none; border-radius: 16px;"
            " padding: 7px 16px; font-weight: 600; }"
            "QPushButton#scannerButton:hover { background: %2; }")
            .arg(Palette::blueGrey600.name(), Palette::blueGrey700.name()));
    connect(scannerButton_, &QPushButton::clicked, this, &FleetEmptyView::scannerRequested);
    guideLayout->addWidget(guideText_, 0, Qt::AlignCenter);
    guideLayout->addWidget(scannerButton_, 0, Qt::AlignCenter);
    layout->addWidget(guide_, 0, Qt::AlignCenter);
    guide_->hide();

    if (tasks) {
        showTask(tasks->currentTask());
        connect(tasks, &TaskQueue::currentTaskChanged, this, &FleetEmptyView::showTask);
    }
}

bool FleetEmptyView::showsDiscovery() const {
    // isHidden() tells whether the card itself was hidden, so the result holds even when the whole
    // view is off screen, where isVisible() would be false.
    return !card_->isHidden();
}
double FleetEmptyView::progress() const {
    return bar_->fraction();
}

// Null switches the guidance off. The list is borrowed, so it has to outlive its use here.
void FleetEmptyView::setRangeList(RangeList* rangeList) {
    rangeList_ = rangeList;
    if (rangeList)
        connect(rangeList, &RangeList::stateChanged, this, &FleetEmptyView::updateGuidance);
    updateGuidance();
}

QString FleetEmptyView::guidance() const {
    return guide_->isHidden() ? QString() : guideText_->text();
}

void FleetEmptyView::updateGuidance() {
    if (!rangeList_ || showsDiscovery()) {
        guide_->hide();
        return;
    }
    const RangeListState& state = rangeList_->state();
    QString text;
    // The order decides which text wins: with two ranges and none enabled, the line asks to enable
    // one even if an earlier scan is on record.
    if (state.ranges.isEmpty()) {
        text = QStringLiteral("No IP range to scan yet: add the ranges of your miners on the scanner page.");
    } else if (state.checkedRanges.isEmpty()) {
        text = QStringLiteral("No IP range is enabled: enable one on the scanner page to scan it.");
    } else if (scannedAt_.isValid()) {
        // Reached only once a discovery has ended, since scannedAt_ starts invalid. The text names
        // the ranges recorded then, not those enabled now.
        text = QStringLiteral("Scanned %1 at %2: no miner answered.")
                   .arg(scannedRanges_.join(QStringLiteral(", ")), toUserDateTimeString(scannedAt_));
    } else {
        text = QStringLiteral("Not scanned yet: %1.").arg(state.checkedRanges.join(QStringLiteral(", ")));
    }
    guideText_->setText(text);
    guide_->show();
}

void FleetEmptyView::showTask(const std::shared_ptr<QueuedTask>& entry) {
    const std::shared_ptr<AnyTask> task = entry ? entry->task : nullptr;
    // The same discovery announced again keeps its binding. A null task does not return here, as
    // it has to clear the card.
    if (task && task == shownTask_.lock())
        return;
    // A discovery that was shown has ended: what it scanned, and when.
    if (const auto ended = shownTask_.lock(); ended && rangeList_) {
        // Recorded before shownTask_ is reset or replaced below. Without an end time on the task,
        // the current time is used.
        scannedRanges_ = rangeList_->state().checkedRanges;
        scannedAt_ = ended->endTime().value_or(QDateTime::currentDateTime());
    }
    // A discovery, alone or as the first step of a composite task.
    if (!task || !isTaskOfType<DiscoverTask>(*task)) {
        shownTask_.reset();
        bar_->unbind();
        card_->hide();
        updateGuidance();
        return;
    }
    // Held weakly, so the view does not keep a task alive; once it is gone, lock() gives null and
    // no end is recorded.
    shownTask_ = task;
    bar_->bind(*task);
    card_->show();
    updateGuidance();
}

/*
 * Keeps the list of cards and decides when each one leaves it. A card enters through add(), which
 * ties it to the list and so to the list's clock; it leaves through removeNotification(), reached
 * from its timer, a tap or the end of its task. Processing cards listen to their task's signals
 * and work out their state again in rebuild(). Cancel and history requests go on to the functions
 * set on the list and do nothing while those are unset.
 */
#include "core/work/notification_service.h"

#include "core/work/tasks/base_notifiable_task.h"

#include <QDebug>

BaseNotification::BaseNotification(bool autoRemove, QString message, std::optional<QString> title,
                                   std::function<void()> onTap)
    : autoRemove_(autoRemove), message_(std::move(message)), title_(std::move(title)),
      onTap_(std::move(onTap)) {}

void BaseNotification::attachTo(NotificationService* service) {
    service_ = service;
    // The lifetime runs from here, not from construction, and needs service_ set first so that
    // clock() is the list's. A second attach does not start a second timer.
    if (autoRemove_ && !removeTimer_)
        removeTimer_ = clock().singleShot(displayTimeMs, this, [this] { remove(); });
}

Clock& BaseNotification::clock() const {
    return service_ ? service_->clock() : Clock::system();
}

BaseNotification::~BaseNotification() {
    if (removeTimer_)
        removeTimer_->cancel();
}

void BaseNotification::remove() {
    if (service_)
        service_->removeNotification(this);
}

void BaseNotification::tap() {
    // Keeps the card alive through its own removal.
    std::shared_ptr<BaseNotification> keep;
    if (service_) {
        for (const auto& card : service_->notifications()) {
            if (card.get() == this)
                keep = card;
        }
    }
    // onTap_ may already take the card off the list; `keep` still holds it, so the remove() below
    // runs on a live object.
    if (onTap_)
        onTap_();
    remove();
}

InformationNotification::InformationNotification(QString message)
    : BaseNotification(false, std::move(message), std::nullopt) {}

TaskProcessingNotification::TaskProcessingNotification(std::shared_ptr<BaseNotifiableTask> task)
    : InformationNotification(QStringLiteral("Processing ") + task->name()), task_(std::move(task)) {
    connect(task_.get(), &AnyTask::shownProgressChanged, this, [this](double value) {
        progress_ = value;
        rebuild();
    });
    connect(task_.get(), &AnyTask::disposed, this, [this] { rebuild(); });
    connect(task_.get(), &AnyTask::cancelled, this, [this] { rebuild(); });
    progress_ = task_->shownProgress();
    rebuild();
}

void TaskProcessingNotification::rebuild() {
    if (removalScheduled_)
        return;
    // A disposed task is done with (completed, or dropped from the queue before it ran): nothing
    // more will come, so the card goes.
    if ((task_->startTime() && task_->endTime()) || task_->isDisposed()) {
        removalScheduled_ = true;
        // Deferred by a zero timer because remove() can drop the last reference to the card while
        // it is still inside a signal handler or its constructor. In the constructor there is also
        // no list yet to remove it from.
        clock().singleShot(0, this, [this] { remove(); });
        return;
    }
    waiting_ = !task_->startTime().has_value();
    rebuildExtra();
    Q_EMIT contentChanged();
}

bool TaskProcessingNotification::offersCancel() const {
    return service() && service()->hasCancelRequester() && !task_->quiet() && !task_->isCancelled() &&
           !task_->isAborted() && !task_->endTime();
}

void TaskProcessingNotification::requestCancel() {
    // Checked again on the click, since the task may have ended after the button was drawn.
    if (offersCancel())
        service()->requestCancel(task_);
}

TaskDetailedProcessingNotification::TaskDetailedProcessingNotification(
    std::shared_ptr<BaseNotifiableTask> task)
    : TaskProcessingNotification(std::move(task)) {
    // The base constructor's rebuild() cannot reach this class's override, so the bars are filled
    // here for the first time.
    rebuildExtra();
}

void TaskDetailedProcessingNotification::rebuildExtra() {
    minerProgress_.clear();
    // The old bars are already cleared, so falling from two miners to one leaves no bars.
    const auto entries = task()->iterationsProgress();
    if (entries.size() < 2)
        return;
    for (const auto& [ip, fraction] : entries)
        minerProgress_.append({ip, fraction});
}

NotificationService::NotificationService(Clock* clock, QObject* parent) : QObject(parent), clock_(clock) {}

NotificationService::~NotificationService() = default;

void NotificationService::add(std::shared_ptr<BaseNotification> notification) {
    if (!notification)
        return;
    const bool wasEmpty = notifications_.isEmpty();
    notification->attachTo(this);
    notifications_.append(std::move(notification));
    // Both signals go out with the card already listed, and the overlay is announced before the
    // change it has to draw.
    if (wasEmpty)
        Q_EMIT overlayShown();
    Q_EMIT notificationsChanged();
}

void NotificationService::removeNotification(const BaseNotification* notification) {
    std::shared_ptr<BaseNotification> removed; // dies after the signals, not while we emit them
    for (qsizetype i = 0; i < notifications_.size(); ++i) {
        if (notifications_[i].get() == notification) {
            removed = notifications_.takeAt(i);
            break;
        }
    }
    // Also emitted when the card was not found; overlayHidden needs a real removal that emptied
    // the list.
    Q_EMIT notificationsChanged();
    if (removed && notifications_.isEmpty())
        Q_EMIT overlayHidden();
}

void NotificationService::requestCancel(const std::shared_ptr<BaseNotifiableTask>& task) {
    if (cancelRequester_ && task)
        cancelRequester_(task);
}

void NotificationService::openHistory() {
    if (historyOpener_)
        historyOpener_();
}

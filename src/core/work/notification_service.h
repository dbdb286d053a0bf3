#pragma once

// The notification cards that tasks post, and the list that holds them. This is the model only:
// it knows the cards, their kinds, texts and lifetimes; the overlay that draws them
// listens to NotificationService::notificationsChanged and to each card's contentChanged.

#include "core/util/clock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class BaseNotifiableTask;
class NotificationService;

enum class NotificationKind { error, success, warning, information, taskProcessing, taskDetailedProcessing };

// One card.
class BaseNotification : public QObject {
    Q_OBJECT
public:
    // A card with autoRemove takes itself away this long after it was made.
    static constexpr qint64 displayTimeMs = 5500;
    // …after starting to fade out at this point (the overlay animates the last half second).
    static constexpr qint64 fadeOutStartMs = 5000;

    BaseNotification(bool autoRemove, QString message, std::optional<QString> title,
                     std::function<void()> onTap = {});
    ~BaseNotification() override;

    virtual NotificationKind kind() const = 0;
    // Icon name in the Material icon font; the overlay colours the card by its kind.
    virtual QString iconName() const = 0;

    bool autoRemove() const { return autoRemove_; }
    const QString& message() const { return message_; }
    const std::optional<QString>& title() const { return title_; }
    bool hasOnTap() const { return static_cast<bool>(onTap_); }

    // Asks the list this card was added to to take it away.
    void remove();
    // A click on the card: runs onTap (if any), then removes the card.
    void tap();

Q_SIGNALS:
    // The card's inner content changed and should be drawn again.
    void contentChanged();

public:
    // The clock of the list the card was added to (the system's time before that): the card's
    // lifetime and the overlay's fade run on it.
    Clock& clock() const;

protected:
    NotificationService* service() const { return service_.data(); }

private:
    friend class NotificationService;
    // Called by the list that takes the card: a card with autoRemove starts its lifetime here.
    void attachTo(NotificationService* service);

    bool autoRemove_;
    QString message_;
    std::optional<QString> title_;
    std::function<void()> onTap_;
    QPointer<NotificationService> service_;
    TimerHandle removeTimer_;
};

class ErrorNotification : public BaseNotification {
    Q_OBJECT
public:
    using BaseNotification::BaseNotification;
    NotificationKind kind() const override { return NotificationKind::error; }
    QString iconName() const override { return QStringLiteral("error_outline"); }
};

class SuccessNotification : public BaseNotification {
    Q_OBJECT
public:
    using BaseNotification::BaseNotification;
    NotificationKind kind() const override { return NotificationKind::success; }
    QString iconName() const override { return QStringLiteral("check_circle_outline"); }
};

class WarningNotification : public BaseNotification {
    Q_OBJECT
public:
    using BaseNotification::BaseNotification;
    NotificationKind kind() const override { return NotificationKind::warning; }
    QString iconName() const override { return QStringLiteral("warning_rounded"); }
};

// A card without title that never removes itself; its kind adds a part below the message.
class InformationNotification : public BaseNotification {
    Q_OBJECT
public:
    explicit InformationNotification(QString message);
    NotificationKind kind() const override { return NotificationKind::information; }
    QString iconName() const override { return QStringLiteral("info_outline"); }
};

// "Processing <task name>" while a task waits and runs: "Task queued. Waiting" before the task
// has started, then a progress bar. Follows the task's shown progress and takes itself away at
// the first value after the task has ended, or when the task is disposed.
class TaskProcessingNotification : public InformationNotification {
    Q_OBJECT
public:
    static inline const QString waitingText = QStringLiteral("Task queued. Waiting");

    explicit TaskProcessingNotification(std::shared_ptr<BaseNotifiableTask> task);
    NotificationKind kind() const override { return NotificationKind::taskProcessing; }

    const std::shared_ptr<BaseNotifiableTask>& task() const { return task_; }
    // What the card shows, as of its last rebuild.
    bool isWaiting() const { return waiting_; }
    // Whether the card offers "Cancel": a command the operator may still cancel, on a list that
    // knows how to.
    bool offersCancel() const;
    // The card's "Cancel": hands the task to the list's cancel requester.
    void requestCancel();
    double progressValue() const { return progress_; }
    bool isRemovalScheduled() const { return removalScheduled_; }

    // Re-examines the task (called on every progress value, when the task is disposed, and by
    // the task when it starts).
    void rebuild();

protected:
    virtual void rebuildExtra() {}

private:
    std::shared_ptr<BaseNotifiableTask> task_;
    bool waiting_ = true;
    double progress_ = 0.0;
    bool removalScheduled_ = false;
};

// The processing card of the firmware update: also one bar per miner in progress, shown while
// at least two miners are in progress.
class TaskDetailedProcessingNotification : public TaskProcessingNotification {
    Q_OBJECT
public:
    struct MinerProgress {
        QString ip;
        double fraction;
    };
    explicit TaskDetailedProcessingNotification(std::shared_ptr<BaseNotifiableTask> task);
    NotificationKind kind() const override { return NotificationKind::taskDetailedProcessing; }
    const QList<MinerProgress>& minerProgress() const { return minerProgress_; }

protected:
    void rebuildExtra() override;

private:
    QList<MinerProgress> minerProgress_;
};

// The list of cards, in posting order (newest last).
class NotificationService : public QObject {
    Q_OBJECT
public:
    // `clock` times the cards' lifetimes; null reads the system's time.
    explicit NotificationService(Clock* clock = nullptr, QObject* parent = nullptr);
    ~NotificationService() override;

    Clock& clock() const { return Clock::orSystem(clock_); }

    void add(std::shared_ptr<BaseNotification> notification);
    // Takes the card's first occurrence away; a card not listed changes nothing.
    void removeNotification(const BaseNotification* notification);
    void removeNotification(const std::shared_ptr<BaseNotification>& notification) {
        removeNotification(notification.get());
    }

    const QList<std::shared_ptr<BaseNotification>>& notifications() const { return notifications_; }
    // The overlay layer exists exactly while at least one card is listed.
    bool hasOverlay() const { return !notifications_.isEmpty(); }

    // What a click on a result card opens (the task history); set by the main window.
    void setHistoryOpener(std::function<void()> opener) { historyOpener_ = std::move(opener); }
    void openHistory();

    // What the "Cancel" of a processing card does (ask the operator, then cancel through the
    // queue); set by the main window. Without it the cards offer no cancel.
    using CancelRequester = std::function<void(const std::shared_ptr<BaseNotifiableTask>&)>;
    void setCancelRequester(CancelRequester requester) { cancelRequester_ = std::move(requester); }
    bool hasCancelRequester() const { return static_cast<bool>(cancelRequester_); }
    void requestCancel(const std::shared_ptr<BaseNotifiableTask>& task);

Q_SIGNALS:
    void notificationsChanged();
    void overlayShown();
    void overlayHidden();

private:
    Clock* clock_;
    QList<std::shared_ptr<BaseNotification>> notifications_;
    std::function<void()> historyOpener_;
    CancelRequester cancelRequester_;
};

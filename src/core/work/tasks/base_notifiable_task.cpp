#include "core/work/tasks/base_notifiable_task.h"

#include "core/work/notification_service.h"

#include <QPointer>
#include <QSet>

BaseNotifiableTask::BaseNotifiableTask(MinersMap miners, bool quiet, QString name, bool detailed)
    : BaseMinersTask(std::move(miners), std::move(name), quiet ? quietPriority : commandPriority),
      quiet_(quiet), detailed_(detailed) {}

BaseNotifiableTask::~BaseNotifiableTask() = default;

void BaseNotifiableTask::onProgress(double value) {
    if (iterationProgress_.empty())
        setShownProgress(value);
    else
        recomputeNotifiableProgress();
}

void BaseNotifiableTask::afterCreate() {
    NotificationService* cards = environment().notifications;
    // A task without miners gets no processing card, yet start() still posts its result card
    // unless it is quiet.
    if (quiet_ || iterations() == 0 || !cards)
        return;
    // Needs a shared_ptr owner already in place, which is why this runs from attach() and not in
    // the constructor.
    auto self = std::static_pointer_cast<BaseNotifiableTask>(shared_from_this());
    std::shared_ptr<TaskProcessingNotification> card;
    if (detailed_)
        card = std::make_shared<TaskDetailedProcessingNotification>(self);
    else
        card = std::make_shared<TaskProcessingNotification>(self);
    processingCard_ = card;
    cards->add(card);
}

QCoro::Task<void> BaseNotifiableTask::start() {
    // Must be read before the base start(), which runs synchronously up to its first suspension
    // and sets the started flag.
    const bool firstStart = !isStarted();
    auto base = BaseMinersTask::start();
    // The card shows its bar as soon as the task runs, not only from the first finished iteration.
    if (firstStart) {
        if (auto card = processingCard_.lock())
            card->rebuild();
    }
    // Later callers only wait for the same result, so the result card is posted once.
    if (quiet_ || !firstStart) {
        co_await std::move(base);
        co_return;
    }
    // Keeps the task alive across the wait, because its members are read afterwards. An abort
    // makes the wait throw, which skips the card.
    const auto self = std::static_pointer_cast<BaseNotifiableTask>(shared_from_this());
    co_await std::move(base);
    self->postResultNotification();
}

void BaseNotifiableTask::setIterationProgress(qint64 i, double fraction) {
    iterationProgress_[i] = fraction;
    recomputeNotifiableProgress();
}

QList<QPair<QString, double>> BaseNotifiableTask::iterationsProgress() const {
    QList<QPair<QString, double>> out;
    for (const auto& [iteration, fraction] : iterationProgress_) {
        if (fraction == 0.0 || fraction == 1.0)
            continue;
        if (auto ip = getIpByIteration(iteration))
            out.append({*ip, fraction});
    }
    return out;
}

void BaseNotifiableTask::recomputeNotifiableProgress() {
    if (iterationProgress_.empty() || iterations() <= 0)
        return;
    const double step = 1.0 / static_cast<double>(iterations());
    QSet<qint64> succeeded;
    succeeded.reserve(static_cast<qsizetype>(results_.size()));
    for (const auto& entry : results_)
        succeeded.insert(entry.first);
    double total = static_cast<double>(succeeded.size()) * step;
    for (const auto& [iteration, fraction] : iterationProgress_) {
        // A succeeded iteration keeps its entry in the map, so without this check it would be
        // counted twice.
        if (!succeeded.contains(iteration))
            total += fraction * step;
    }
    setShownProgress(total);
}

void BaseNotifiableTask::postResultNotification() {
    postTaskResultCard(environment().notifications, name(), iterations(), resultCount(), errorCount());
}

MinerHold::MinerHold(MinerPtr miner, std::optional<QString> text)
    : miner_(std::move(miner)), text_(std::move(text)) {
    if (miner_ && text_)
        miner_->setBusy(text_);
}

MinerHold::~MinerHold() {
    // Only our own mark goes: a later holder's stays.
    if (miner_ && text_ && miner_->busy() == text_)
        miner_->setBusy(std::nullopt);
}

void postTaskResultCard(NotificationService* notifications, const QString& name, qint64 iterations,
                        qint64 successes, qint64 errorCount) {
    // Becomes null when the service is destroyed, so a click on a card that outlives it does
    // nothing.
    QPointer<NotificationService> cards = notifications;
    if (!cards)
        return;
    auto openHistory = [cards] {
        if (cards)
            cards->openHistory();
    };
    std::shared_ptr<BaseNotification> card;
    if (errorCount == 0) {
        card =
            std::make_shared<SuccessNotification>(true, name + QStringLiteral(" task where completed"),
                                                  QStringLiteral("Task successfully completed"), openHistory);
    } else {
        // Keeps the division below defined when there are no iterations.
        const qint64 total = std::max<qint64>(1, iterations);
        // Exact integer arithmetic: 29 of 100 is 29 %, not 28.
        const qint64 percent = errorCount * 100 / total;
        const QString message = name + QStringLiteral(" task where completed with errors\nSuccess: ") +
                                QString::number(successes) + QStringLiteral("\nErrors: ") +
                                QString::number(errorCount) + QStringLiteral("\nError rate: ") +
                                QString::number(percent) + QStringLiteral("%");
        const QString title = QStringLiteral("Task completed with errors");
        // Compares shares without rounding: of 100 miners, 29 errors still give a success card
        // (290 < 300), 30 to 69 a warning, and 70 or more an error.
        if (errorCount * 10 < total * 3)
            card = std::make_shared<SuccessNotification>(true, message, title, openHistory);
        else if (errorCount * 10 < total * 7)
            card = std::make_shared<WarningNotification>(true, message, title, openHistory);
        else
            card = std::make_shared<ErrorNotification>(true, message, title, openHistory);
    }
    cards->add(card);
}

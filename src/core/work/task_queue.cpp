#include "core/work/task_queue.h"

#include "core/work/app_settings.h"
#include "core/work/iteration_bound.h"
#include "core/work/notification_service.h"
#include "core/work/tasks/antminer_clone_settings_task.h"
#include "core/work/tasks/update_statistics_task.h"

#include <QDebug>
#include <algorithm>

namespace {
// Built outside the coroutine: GCC 12 rejects braced lists inside coroutine bodies.
std::shared_ptr<MultiTask> chainedDiscovery(const TaskEnvironment& environment,
                                            std::shared_ptr<AnyTask> discover,
                                            std::shared_ptr<AnyTask> unlock) {
    std::vector<std::shared_ptr<AnyTask>> tasks;
    tasks.push_back(std::move(discover));
    tasks.push_back(std::move(unlock));
    // Index 1 is the unlock, the second task pushed above, so it runs within the iteration that
    // found the miner instead of after the whole scan.
    QList<int> chained;
    chained.append(1);
    return makeTask<MultiTask>(environment, std::move(tasks), std::move(chained));
}

// Kept out of the coroutine: GCC 12 miscompiles string literals inside coroutine bodies.
void noteUnlockOfNewMinersFailed() {
    qDebug() << "Unlock of newly found miners did not complete";
}

// At most this many addresses are named on the card of a quiet unlock; the rest are counted.
constexpr qsizetype namedOnCard = 10;

QString quietUnlockCardText(const QStringList& addresses) {
    QString text = addresses.mid(0, namedOnCard).join(QStringLiteral(", "));
    if (addresses.size() > namedOnCard)
        text += QStringLiteral(" and %1 more").arg(addresses.size() - namedOnCard);
    return QStringLiteral("Sent the remembered credentials to %1 newly found miners: ")
               .arg(addresses.size()) +
           text;
}

// Only a text of length zero becomes absent; one made of spaces is kept.
std::optional<QString> nullIfEmptyText(std::optional<QString> text) {
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}
} // namespace

// With priorities 5 and 0 the entry with 5 gives -1 and runs first, whatever the times say.
int QueuedTask::compareTo(const QueuedTask& other) const {
    if (task->priority() != other.task->priority())
        return task->priority() > other.task->priority() ? -1 : 1;
    if (task->createTime() != other.task->createTime())
        return task->createTime() < other.task->createTime() ? -1 : 1;
    // Tasks created at the same clock reading are told apart by their creation order.
    if (task->creationOrder() != other.task->creationOrder())
        return task->creationOrder() < other.task->creationOrder() ? -1 : 1;
    return 0;
}

TaskQueue::Options TaskQueue::optionsFrom(const AppSettings& settings,
                                          const std::optional<OpenFileLimit>& limit) {
    Options options;
    options.password = settings.unlockPasswordInFile().value_or(AppSettings::factoryUnlockPassword);
    options.passwordRanges = settings.defaultPasswordRanges();
    options.quietUnlock = settings.quietUnlockNewMiners();
    options.maxIterationsInFlight =
        IterationBound::forProgram(limit, settings.explicitMaxIterationsInFlight());
    return options;
}

TaskQueue::TaskQueue(Options options, QObject* parent)
    : QObject(parent), probes_(std::move(options.probes)), environment_(options.environment),
      quietUnlock_(options.quietUnlock),
      maxIterationsInFlight_(options.maxIterationsInFlight > 0 ? options.maxIterationsInFlight
                                                               : AnyTask::defaultMaxIterationsInFlight) {
    remembered_.credentials.password = nullIfEmptyText(std::move(options.password));
    remembered_.ranges = UnlockGrant::rangesOf(options.passwordRanges);
}

void TaskQueue::adoptDefaultPassword(const QString& password) {
    if (!operatorCredentials_)
        remembered_.credentials.password = nullIfEmptyText(password);
}

TaskQueue::~TaskQueue() {
    abortWaitingEntries();
}

void TaskQueue::abortWaitingEntries() {
    // Entries still waiting would otherwise never complete.
    auto waiting = std::exchange(taskQueue_, {});
    // The member list was emptied first, so a caller that reacts to its failure by entering a task
    // does not change the list being walked. Running entries are usually still in that list and
    // are aborted and failed here too.
    for (const auto& entry : waiting) {
        if (entry->finished)
            continue;
        entry->task->abort();
        entry->fail(std::make_exception_ptr(TaskAbortException(entry->task->name())));
    }
}

void TaskQueue::shutdown() {
    abortWaitingEntries();
    // The running tasks too: what they still wait for (a timer, a probe not yet started) would
    // never come once the event loop has stopped.
    for (const QueuedTaskPtr& running : running_) {
        if (running)
            running->task->abort();
    }
    // Later entries still run (their callers wait on them), but the screens hear of none.
    currentTaskFrozen_ = true;
}

// Reaches only tasks entered from now on: applyBound() runs once, at entry, so those already
// queued keep their bound.
void TaskQueue::setMaxIterationsInFlight(int limit) {
    maxIterationsInFlight_ = limit > 0 ? limit : AnyTask::defaultMaxIterationsInFlight;
}

void TaskQueue::applyBound(AnyTask& task) const {
    int bound = maxIterationsInFlight_;
    // A thread amount can lower the bound but not raise it: with a general bound of 50, an amount
    // of 5 gives 5, while 80 or 0 leaves 50.
    if (const auto* update = dynamic_cast<const UpdateFirmwareTask*>(&task);
        update && update->threadAmount() > 0)
        bound = std::min(bound, update->threadAmount());
    task.setMaxIterationsInFlight(bound);
}

// A multi task is judged by its first step alone, so the order of the steps decides the lane. An
// empty one has no first step; the cast of a null pointer gives null and the answer is false.
bool TaskQueue::isCommand(const AnyTask& task) {
    const AnyTask* first = &task;
    if (const auto* multi = dynamic_cast<const MultiTask*>(&task))
        first = multi->tasks().empty() ? nullptr : multi->tasks().front().get();
    const auto* notifiable = dynamic_cast<const BaseNotifiableTask*>(first);
    return notifiable && !notifiable->quiet();
}

// The lane is worked out anew at each call and not stored. Commands must be tested first: an
// unlock that is not quiet is caught there, which leaves only quiet unlocks for the discovery
// lane.
TaskQueue::Lane TaskQueue::laneOf(const QueuedTask& entry) {
    const AnyTask& task = *entry.task;
    if (isCommand(task))
        return commandLane;
    // What a discovery enters: the scan itself (alone or chained with its unlock) and the quiet
    // unlock of the miners it found.
    const AnyTask* first = &task;
    if (const auto* multi = dynamic_cast<const MultiTask*>(&task))
        first = multi->tasks().empty() ? nullptr : multi->tasks().front().get();
    if (dynamic_cast<const DiscoverTask*>(first) || dynamic_cast<const UnlockTask*>(first))
        return discoveryLane;
    // Whatever matched nothing above lands here, an empty multi task included.
    return refreshLane;
}

QList<QueuedTaskPtr> TaskQueue::commandEntries() const {
    QList<QueuedTaskPtr> entries;
    // Put first by hand, because a waiting command of higher priority may be sorted ahead of the
    // running one in taskQueue_.
    if (running_[commandLane] && !running_[commandLane]->finished)
        entries.append(running_[commandLane]);
    for (const auto& entry : taskQueue_) {
        if (!entry->finished && laneOf(*entry) == commandLane && entry != running_[commandLane])
            entries.append(entry);
    }
    return entries;
}

void TaskQueue::announceCurrentTask() {
    if (currentTaskFrozen_)
        return;
    // A long scan stays the entry shown while the refreshes come and go beside it.
    QueuedTaskPtr entry = running_[discoveryLane] ? running_[discoveryLane]
                          : running_[refreshLane] ? running_[refreshLane]
                                                  : running_[commandLane];
    if (entry == currentTask_)
        return;
    currentTask_ = entry;
    // Listeners get this copy: each hears the same entry even if one of them changes the queue.
    Q_EMIT currentTaskChanged(entry);
}

// Listeners are given the local copy, so one that removes an entry while being notified does not
// alter the list the others receive.
void TaskQueue::setHistory(TaskHistory history) {
    taskHistory_ = history;
    Q_EMIT historyChanged(history);
}

void TaskQueue::removeTaskFromHistory(const std::shared_ptr<BaseNotifiableTask>& task) {
    TaskHistory history = taskHistory_;
    // A task that is not in the history leaves it as it was, but the change is still announced.
    history.removeOne(task);
    setHistory(std::move(history));
}

void TaskQueue::enqueue(QueuedTaskPtr entry) {
    const Lane lane = laneOf(*entry);
    // Commands supersede nothing and nothing supersedes them.
    if (lane != commandLane)
        cleanLane(lane, entry->task->priority());
    // Appended only after the cleaning, which would otherwise remove the new entry itself, as its
    // priority equals the limit.
    taskQueue_.append(std::move(entry));
    std::stable_sort(taskQueue_.begin(), taskQueue_.end(),
                     [](const QueuedTaskPtr& a, const QueuedTaskPtr& b) { return a->compareTo(*b) < 0; });
    Q_EMIT queueChanged();
    // A loop already under way will pick the entry up in its turn; a second loop would run two
    // tasks of the lane at once.
    if (!processing_[lane])
        processLane(lane);
}

void TaskQueue::cleanLane(Lane lane, int priority) {
    // Every task of the lane passes the type test (all are tasks of some result type), so the
    // priority alone decides: lower or equal goes.
    const QueuedTaskPtr running = running_[lane];
    // Must be worked out before the loop below erases the running entry. One superseded earlier
    // has already left the list, so it is not aborted again.
    const bool abortRunning = running && !running->finished && taskQueue_.contains(running) &&
                              priority >= running->task->priority();
    QList<QueuedTaskPtr> dropped;
    for (auto it = taskQueue_.begin(); it != taskQueue_.end();) {
        // With waiting priorities 0 and 5, a new entry of priority 3 removes the 0 and leaves the
        // 5, which still runs before it.
        if (laneOf(**it) == lane && (*it)->task->priority() <= priority) {
            // The running entry leaves the list but is not failed here: its own run settles its
            // caller.
            if (*it != running)
                dropped.append(*it);
            it = taskQueue_.erase(it);
        } else {
            ++it;
        }
    }
    // The queue is settled before anyone hears about it: callers may enter new tasks from
    // their continuations.
    for (const auto& entry : dropped) {
        // These entries never reach runEntry(), which would otherwise set the flag and settle the
        // caller.
        entry->finished = true;
        entry->task->abort();
        entry->task->dispose(); // never started: its card goes now
        entry->fail(std::make_exception_ptr(TaskAbortException(entry->task->name())));
    }
    if (abortRunning)
        running->task->abort();
}

// The list is kept sorted, so the first match is the next in turn. A running entry is not skipped,
// so call this only while the lane runs nothing.
QueuedTaskPtr TaskQueue::nextWaiting(Lane lane) const {
    for (const auto& entry : taskQueue_) {
        if (!entry->finished && laneOf(*entry) == lane)
            return entry;
    }
    return nullptr;
}

QCoro::Task<void> TaskQueue::processLane(Lane lane) {
    QPointer<TaskQueue> self(this);
    // Set before the first signal, so that a listener entering a task for this lane does not start
    // a second loop.
    processing_[lane] = true;
    while (QueuedTaskPtr entry = nextWaiting(lane)) {
        running_[lane] = entry;
        announceCurrentTask();
        Q_EMIT queueChanged();
        // runEntry() catches what the task throws and hands it to the caller, so a failed task
        // does not end the loop. The local pointer keeps the entry alive even if cleanLane() takes
        // it off the list meanwhile.
        co_await entry->run();
        // The queue may have been destroyed during the wait; no member may be touched then.
        if (!self)
            co_return;
        // Does nothing when cleanLane() has already removed the entry.
        taskQueue_.removeOne(entry);
        running_[lane] = nullptr;
        addToHistory(entry->task);
        Q_EMIT queueChanged();
    }
    // Nothing suspends or signals between the last empty answer and this reset, so no entry can
    // arrive unseen and be left without a loop.
    processing_[lane] = false;
    running_[lane] = nullptr;
    announceCurrentTask();
}

bool TaskQueue::cancel(const std::shared_ptr<AnyTask>& task) {
    if (!task)
        return false;
    QueuedTaskPtr found;
    for (const auto& entry : taskQueue_) {
        if (entry->finished || laneOf(*entry) != commandLane)
            continue;
        // Tasks are matched by identity. Naming one step of a multi task cancels the whole chain.
        if (entry->task == task) {
            found = entry;
        } else if (const auto multi = std::dynamic_pointer_cast<MultiTask>(entry->task)) {
            const auto& steps = multi->tasks();
            if (std::find(steps.begin(), steps.end(), task) != steps.end())
                found = entry;
        }
        if (found)
            break;
    }
    if (!found)
        return false;
    // A repeated request succeeds without cancelling or announcing again.
    if (found->task->isCancelled())
        return true;
    if (found == running_[commandLane]) {
        // Ends through the lane once the exchanges under way have finished.
        found->task->cancel();
        Q_EMIT queueChanged();
        return true;
    }
    // Waiting: it leaves the lane and ends at once, having sent nothing.
    taskQueue_.removeOne(found);
    found->task->cancel();
    Q_EMIT queueChanged();
    // Runs outside the lane, possibly beside the running command. The entry has already left the
    // list, so the lane's loop cannot start it as well.
    endCancelled(found);
    return true;
}

QCoro::Task<void> TaskQueue::endCancelled(QueuedTaskPtr entry) {
    QPointer<TaskQueue> self(this);
    // The cancelled task goes through the normal run, so its caller's result is settled as for any
    // other entry.
    co_await entry->run();
    if (!self)
        co_return;
    addToHistory(entry->task);
    Q_EMIT queueChanged();
}

void TaskQueue::addToHistory(const std::shared_ptr<AnyTask>& task) {
    if (!isTaskOfType<BaseNotifiableTask>(*task))
        return;
    TaskHistory history = taskHistory_;
    const auto before = history.size();
    if (const auto multi = std::dynamic_pointer_cast<MultiTask>(task)) {
        // A multi task is filed as its visible steps, not as itself. Quiet steps are left out,
        // such as the unlock chained to a first discovery.
        for (const auto& sub : multi->tasks()) {
            auto notifiable = std::dynamic_pointer_cast<BaseNotifiableTask>(sub);
            if (notifiable && !notifiable->quiet())
                history.append(notifiable);
        }
    } else if (auto notifiable = std::dynamic_pointer_cast<BaseNotifiableTask>(task);
               notifiable && !notifiable->quiet()) {
        history.append(notifiable);
    }
    // Without a new entry the history is not replaced, so listeners are not told of a change that
    // did not happen.
    if (history.size() != before)
        setHistory(std::move(history));
}

QCoro::Task<void> TaskQueue::updateSummary(MinersMap miners, std::optional<qint64> passLimitMs) {
    return addTaskToQueue(makeTask<UpdateStatisticsTask>(environment_, std::move(miners), passLimitMs));
}

QCoro::Task<MinersMap> TaskQueue::discoverMiners(AddressSequence addresses, MinersMap known, int priority) {
    return runDiscovery(std::move(addresses), std::move(known), priority);
}

UnlockCredentialsFor TaskQueue::quietCredentials() const {
    // Asked when each miner's turn comes: a switch turned off or credentials replaced since the
    // scan began hold for the miners not reached yet.
    QPointer<const TaskQueue> self(this);
    return [self](const BaseMiner& miner) -> std::optional<UnlockCredentials> {
        if (!self || !self->quietUnlock_)
            return std::nullopt;
        return self->remembered_.credentialsAt(miner.intCode());
    };
}

std::shared_ptr<UnlockTask> TaskQueue::quietUnlockTask(MinersMap miners) const {
    return makeTask<UnlockTask>(environment_, std::move(miners), quietCredentials(), true);
}

void TaskQueue::announceQuietUnlock(const UnlockTask& unlock) {
    const QStringList& sent = unlock.sentTo();
    if (sent.isEmpty())
        return;
    if (environment_.notifications)
        environment_.notifications->add(std::make_shared<SuccessNotification>(
            true, quietUnlockCardText(sent), QStringLiteral("Newly found miners unlocked")));
    Q_EMIT newMinersUnlocked(sent);
}

QCoro::Task<MinersMap> TaskQueue::runDiscovery(AddressSequence addresses, MinersMap known, int priority) {
    QPointer<TaskQueue> self(this);
    auto discover =
        makeTask<DiscoverTask>(environment_, probes_.maker(), std::move(addresses), known, priority);
    if (known.isEmpty()) {
        // Nothing known yet: unlock every miner right after it is found, in the same iteration.
        auto unlock = quietUnlockTask(MinersMap());
        std::exception_ptr error;
        try {
            co_await addTaskToQueue(chainedDiscovery(environment_, discover, unlock));
        } catch (...) {
            error = std::current_exception();
        }
        // Also after an abort: what went out went out.
        if (self)
            self->announceQuietUnlock(*unlock);
        if (error)
            std::rethrow_exception(error);
    } else {
        co_await addTaskToQueue(discover);
    }

    MinersMap found;
    for (const auto& [iteration, miner] : discover->results())
        found.insert(miner->ip(), miner);

    if (!known.isEmpty() && self) {
        // New addresses, and known ones where another device now answers (a new miner object).
        MinersMap fresh;
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            if (known.value(it.key()) != it.value())
                fresh.insert(it.key(), it.value());
        }
        if (!fresh.isEmpty()) {
            auto unlock = self->quietUnlockTask(std::move(fresh));
            try {
                co_await self->addTaskToQueue(unlock);
            } catch (const std::exception&) {
                // The miners were found whatever became of their unlock; a later task may have
                // superseded it. They show as locked and can be unlocked by the operator.
                noteUnlockOfNewMinersFailed();
            }
            if (self)
                self->announceQuietUnlock(*unlock);
        }
    }
    co_return found;
}

QCoro::Task<void> TaskQueue::unlock(MinersMap miners, std::optional<QString> apiKey,
                                    std::optional<QString> password, bool quiet, bool skipUnlocked,
                                    AddressSequence scope) {
    apiKey = nullIfEmptyText(std::move(apiKey));
    password = nullIfEmptyText(std::move(password));
    remembered_.credentials.password = password;
    remembered_.credentials.apiKey = apiKey;
    remembered_.ranges = std::move(scope);
    if (!quiet)
        operatorCredentials_ = true;
    if (skipUnlocked) {
        MinersMap locked;
        for (auto it = miners.cbegin(); it != miners.cend(); ++it) {
            if (it.value() && !it.value()->readings().unlocked)
                locked.insert(it.key(), it.value());
        }
        miners = std::move(locked);
    }
    return addTaskToQueue(
        makeTask<UnlockTask>(environment_, std::move(miners), std::move(password), std::move(apiKey), quiet));
}

QCoro::Task<void> TaskQueue::command(MinersMap miners, MinerCommand command) {
    switch (command.kind) {
    case CommandKind::removeApiKey: {
        auto remove = makeTask<CommandTask>(environment_, miners, std::move(command));
        // The remembered credentials, to the miners inside their ranges only.
        const UnlockGrant grant = remembered_;
        auto unlock = makeTask<UnlockTask>(
            environment_, std::move(miners),
            [grant](const BaseMiner& miner) { return grant.credentialsAt(miner.intCode()); }, false);
        return addTaskToQueue(
            makeTask<MultiTask>(environment_, std::vector<std::shared_ptr<AnyTask>>{remove, unlock}));
    }
    case CommandKind::addApiKey: {
        const QString key = command.as<MinerCommand::ApiKey>().key;
        auto add = makeTask<CommandTask>(environment_, miners, std::move(command));
        auto unlock = makeTask<UnlockTask>(environment_, std::move(miners), std::nullopt, key);
        return addTaskToQueue(
            makeTask<MultiTask>(environment_, std::vector<std::shared_ptr<AnyTask>>{add, unlock}));
    }
    case CommandKind::changePassword: {
        const QString newPassword = command.as<MinerCommand::Password>().next;
        auto change = makeTask<CommandTask>(environment_, miners, std::move(command));
        auto unlock = makeTask<UnlockTask>(environment_, std::move(miners), newPassword, std::nullopt);
        return addTaskToQueue(
            makeTask<MultiTask>(environment_, std::vector<std::shared_ptr<AnyTask>>{change, unlock}));
    }
    default:
        return addTaskToQueue(makeCommandTask(environment_, std::move(miners), std::move(command)));
    }
}

QCoro::Task<void> TaskQueue::cloneSettings(MinersMap miners, AntminerInputConfigDto settings) {
    return cloneSettingsOf<AntminerInputConfigDto, Antminer>(std::move(miners), std::move(settings));
}

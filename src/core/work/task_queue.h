#pragma once

// The single queue through which every task of the program runs: the polling loop's refreshes
// and discoveries and every command of the operator. It runs three lanes side by side, each one
// task at a time, highest priority first, then oldest first:
// - commands (every task the operator sees: device commands, his unlock) are never aborted nor
//   dropped by another entry; a later command waits its turn. Only the operator ends one early,
//   by cancelling it: its miners not reached yet are then reported as not sent.
// - refreshes of the known miners run beside the running command, so the fleet picture stays
//   current during a long command;
// - discoveries (and the quiet unlock of the miners they found) run beside both, so a scan that
//   waits minutes for silent addresses holds up neither the refreshes nor the commands.
// In the last two lanes an entry removes the waiting entries of its lane of lower or equal priority
// (their callers get a TaskAbortException) and aborts the lane's running one when that one does
// not outrank it: they are cheap to repeat. Every task of every lane keeps to the same bound on
// iterations in flight, which the open-file limit sets for three lanes at once.
// The service publishes the running entries and the history of finished tasks the operator sees,
// and remembers the credentials used to unlock newly found miners, with the ranges they were given
// for: a miner found outside them is sent none.

#include "core/miners/base_miner.h"
#include "core/util/external_result.h"
#include "core/util/platform.h"
#include "core/work/app_settings.h"
#include "core/work/tasks/address_sequence.h"
#include "core/work/tasks/base_notifiable_task.h"
#include "core/work/tasks/discover_task.h"
#include "core/work/tasks/miner_command_tasks.h"
#include "core/work/tasks/multi_task.h"
#include "core/work/tasks/unlock_task.h"
#include "core/work/unlock_grant.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

// The firmware's settings record; only whoever writes one needs its fields.
struct AntminerInputConfigDto;

// One queue entry: the task and the way to run it and to report its end to whoever entered it.
struct QueuedTask {
    std::shared_ptr<AnyTask> task;
    // Starts the task and settles the caller's result; ends when the task has ended.
    std::function<QCoro::Task<void>()> run;
    // Fails the caller's result (the entry was dropped before it ran).
    std::function<void(std::exception_ptr)> fail;
    bool finished = false;

    // Negative when this entry runs before `other`: higher priority first, then created first.
    int compareTo(const QueuedTask& other) const;
};

using QueuedTaskPtr = std::shared_ptr<QueuedTask>;
using TaskHistory = QList<std::shared_ptr<BaseNotifiableTask>>;

class TaskQueue : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The discovery probes (cgminer, then firmware).
        MinerProbes probes{};
        // The password tried on newly found miners until the operator unlocks with others, inside
        // `passwordRanges` only.
        std::optional<QString> password = AppSettings::factoryUnlockPassword;
        // The bound on iterations in flight of every task.
        int maxIterationsInFlight = AnyTask::defaultMaxIterationsInFlight;
        // The clock and the card list of every task made here.
        TaskEnvironment environment;
        // Where `password` may go on its own (none: nowhere).
        QStringList passwordRanges{};
        // Whether newly found miners are unlocked quietly at all.
        bool quietUnlock = true;
    };

    // The password, its ranges and the quiet-unlock switch from the program's settings, and the bound on
    // iterations in flight from the open-file limit (as raised at start), lowered to the operator's own
    // setting if he keeps a lower one. The probes and the environment are left for the caller.
    static Options optionsFrom(const AppSettings& settings,
                               const std::optional<OpenFileLimit>& limit = openFileLimit());

    explicit TaskQueue(Options options, QObject* parent = nullptr);
    ~TaskQueue() override;

    // For the program's shutdown, while the event loop still runs: fails the waiting entries with
    // TaskAbortException, aborts the running task and stops announcing the current entry.
    void shutdown();

    // Whether the task is a command (runs in the command lane) rather than background work.
    static bool isCommand(const AnyTask& task);

    // The entry being run: the running discovery, else the running refresh, else the running
    // command; nullptr when idle. currentTaskChanged() whenever it changes.
    QueuedTaskPtr currentTask() const { return currentTask_; }
    // The discovery being run, or nullptr.
    QueuedTaskPtr runningDiscovery() const { return running_[discoveryLane]; }
    // The command being run, or nullptr.
    QueuedTaskPtr runningCommand() const { return running_[commandLane]; }
    // The commands not finished yet, the running one first, then the waiting ones in turn.
    QList<QueuedTaskPtr> commandEntries() const;

    // Cancels the command that `task` is (or is a step of) on the operator's request. A running
    // command starts no further miner and ends once the exchanges under way have finished; a
    // waiting one ends at once without sending anything. Either way it ends with its result card
    // and history entry, every miner not reached recorded as "Not sent: cancelled". False when
    // the task is no unfinished command of this queue.
    bool cancel(const std::shared_ptr<AnyTask>& task);
    // Finished tasks the operator sees (not quiet), oldest first; historyChanged() on every change.
    const TaskHistory& taskHistory() const { return taskHistory_; }
    void removeTaskFromHistory(const std::shared_ptr<BaseNotifiableTask>& task);

    // The entries not finished: running and waiting ones of every lane, in order of turn.
    const QList<QueuedTaskPtr>& taskQueue() const { return taskQueue_; }

    const std::optional<QString>& password() const { return remembered_.credentials.password; }
    // The default password as read after start (the credential store answers later): tried on
    // newly found miners from now on, unless the operator has unlocked with his own meanwhile.
    void adoptDefaultPassword(const QString& password);
    const std::optional<QString>& apiKey() const { return remembered_.credentials.apiKey; }
    // The remembered credentials and the ranges where newly found miners are sent them.
    const UnlockGrant& rememberedGrant() const { return remembered_; }
    void setRememberedGrant(UnlockGrant grant) { remembered_ = std::move(grant); }
    // Whether newly found miners are unlocked quietly; off, discovery sends no credentials.
    bool quietUnlock() const { return quietUnlock_; }
    void setQuietUnlock(bool on) { quietUnlock_ = on; }
    const MinerProbes& probes() const { return probes_; }
    void setProbes(MinerProbes probes) { probes_ = std::move(probes); }
    int maxIterationsInFlight() const { return maxIterationsInFlight_; }
    // The environment tasks entered from outside (the configure screens' own tasks) are made in.
    const TaskEnvironment& environment() const { return environment_; }
    void setMaxIterationsInFlight(int limit);

    // --- Operations: each enters its task and completes when the entry completes. ---

    // Refreshes every miner's readings (priority 0); with `passLimitMs`, for that long at most (see
    // UpdateStatisticsTask).
    QCoro::Task<void> updateSummary(MinersMap miners, std::optional<qint64> passLimitMs = std::nullopt);
    // Probes the addresses; yields the miners found by address. With no known miners, every
    // miner found is unlocked in the same iteration with the remembered credentials; otherwise
    // the newly found miners are unlocked afterwards (a miner whose device changed at a known
    // address counts as newly found). Only miners inside the remembered credentials' ranges are
    // sent them, and none while the quiet unlock is off; newMinersUnlocked() names those sent.
    QCoro::Task<MinersMap> discoverMiners(AddressSequence addresses, MinersMap known, int priority);
    // Remembers the credentials for automatic unlocking inside `scope` (the miners found there
    // later are sent them; empty: nowhere) and unlocks the miners (with `skipUnlocked`, only those
    // not unlocked yet). Empty texts count as absent.
    QCoro::Task<void> unlock(MinersMap miners, std::optional<QString> apiKey, std::optional<QString> password,
                             bool quiet = false, bool skipUnlocked = false,
                             AddressSequence scope = AddressSequence());
    // The one route of every catalogue command: enters its task (for a change of password or of API
    // keys followed by the unlock that keeps the miners unlocked) and completes when the entry
    // completes.
    QCoro::Task<void> command(MinersMap miners, MinerCommand command);

    // Writes the settings to the firmware miners, then restarts them.
    QCoro::Task<void> cloneSettings(MinersMap miners, AntminerInputConfigDto settings);
    template <typename TSettings, typename TAntminer>
    QCoro::Task<void> cloneSettingsOf(MinersMap miners, TSettings settings) {
        auto clone = makeTask<AntminerCloneSettingsTaskOf<TSettings, TAntminer>>(environment_, miners,
                                                                                 std::move(settings));
        auto restart =
            makeTask<CommandTask>(environment_, std::move(miners), MinerCommand::plain(CommandKind::restart));
        return addTaskToQueue(
            makeTask<MultiTask>(environment_, std::vector<std::shared_ptr<AnyTask>>{clone, restart}));
    }

    // Enters a task and returns its result. The entry stays in the queue whether or not the result
    // is awaited. The caller's result is settled by the queue (when it runs the entry, or when it
    // drops it before it ran), so it is handed over as an ExternalResult.
    template <typename TTask>
    QCoro::Task<typename TTask::ResultType> addTaskToQueue(std::shared_ptr<TTask> task) {
        using R = typename TTask::ResultType;
        ExternalResult<R> result;
        applyBound(*task);
        auto entry = std::make_shared<QueuedTask>();
        entry->task = task;
        entry->fail = [result](std::exception_ptr error) { result.fail(std::move(error)); };
        std::weak_ptr<QueuedTask> weakEntry = entry;
        entry->run = [task, result, weakEntry]() { return runEntry<TTask>(task, result, weakEntry); };
        enqueue(std::move(entry));
        return result.task();
    }

Q_SIGNALS:
    void currentTaskChanged(const QueuedTaskPtr& entry);
    void historyChanged(const TaskHistory& history);
    // An entry joined or left the queue, or started to run.
    void queueChanged();
    // Newly found miners were sent the remembered credentials without the operator's word for
    // each: their addresses.
    void newMinersUnlocked(const QStringList& addresses);

private:
    template <typename TTask>
    static QCoro::Task<void> runEntry(std::shared_ptr<TTask> task,
                                      ExternalResult<typename TTask::ResultType> result,
                                      std::weak_ptr<QueuedTask> weakEntry) {
        using R = typename TTask::ResultType;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
        try {
            auto started = task->start();
            if constexpr (std::is_void_v<R>) {
                co_await std::move(started);
                value.emplace();
            } else {
                R done = co_await std::move(started);
                value.emplace(std::move(done));
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (auto e = weakEntry.lock())
            e->finished = true;
        if (error) {
            result.fail(error);
        } else {
            if constexpr (std::is_void_v<R>)
                result.set();
            else
                result.set(std::move(*value));
            task->dispose();
        }
    }

    enum Lane { commandLane = 0, refreshLane = 1, discoveryLane = 2, laneCount = 3 };
    static Lane laneOf(const QueuedTask& entry);

    void announceCurrentTask();
    void setHistory(TaskHistory history);
    void abortWaitingEntries();
    void enqueue(QueuedTaskPtr entry);
    void cleanLane(Lane lane, int priority);
    QueuedTaskPtr nextWaiting(Lane lane) const;
    QCoro::Task<void> processLane(Lane lane);
    // Runs a cancelled entry that never started (it sends nothing) and files it in the history.
    QCoro::Task<void> endCancelled(QueuedTaskPtr entry);
    void addToHistory(const std::shared_ptr<AnyTask>& task);
    void applyBound(AnyTask& task) const;
    QCoro::Task<MinersMap> runDiscovery(AddressSequence addresses, MinersMap known, int priority);
    // The credentials a newly found miner may be sent now: the remembered ones inside their ranges.
    UnlockCredentialsFor quietCredentials() const;
    std::shared_ptr<UnlockTask> quietUnlockTask(MinersMap miners) const;
    // Tells who was sent credentials by a quiet unlock (a card and newMinersUnlocked()).
    void announceQuietUnlock(const UnlockTask& unlock);

    MinerProbes probes_;
    TaskEnvironment environment_;
    UnlockGrant remembered_;
    // Whether the operator has unlocked with credentials of his own (the default then gives way).
    bool operatorCredentials_ = false;
    bool quietUnlock_ = true;
    int maxIterationsInFlight_;

    QList<QueuedTaskPtr> taskQueue_;
    bool processing_[laneCount] = {false, false, false};
    QueuedTaskPtr running_[laneCount];
    QueuedTaskPtr currentTask_;
    // Set by shutdown(): the current entry is no longer updated nor announced.
    bool currentTaskFrozen_ = false;
    TaskHistory taskHistory_;
};

#pragma once

// The program's main loop and the owner of the fleet picture: the known miners by address. One
// iteration at a time, planned on a one-shot timer, either scans every enabled range for miners
// (a discovery) or refreshes the known miners; miners silent for six refreshes in a row are then
// dropped (unless a running command holds them) and the map is handed to the miners list. This
// work runs beside the operator's commands, so the picture stays current during a long one. A change of the
// enabled ranges rescans at once with a cleared cache. Every command of the operator enters the task queue
// from here, aimed at the known miners among the given addresses.
//
// A refresh iteration lasts one period at most: miners still owing their answer then count it as
// missed (see UpdateStatisticsTask), so one slow device never holds back the others' next refresh.
// A scan runs in a lane of its own: a discovery iteration waits for it at most one period. A scan
// that takes longer (silent addresses on a LAN hold each probe until its connect time-out) goes on
// while the loop refreshes the known miners at their period; the miners it finds join the map when
// it ends, and a discovery turn that comes while it still runs refreshes instead of starting over.

#include "core/miners/base_miner.h"
#include "core/storage/ip_range_info.h"
#include "core/util/clock.h"
#include "core/work/task_queue.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

// The firmware's settings record; only whoever writes one needs its fields.
struct AntminerInputConfigDto;

// The members the main screen calls are virtual: its tests stand in for the fleet with a recorder.
class Fleet : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultReviewRangeEvery = 5;
    static constexpr qint64 defaultUpdatePeriodMs = 5'000;
    // A miner is dropped when its count of refreshes without an answer goes above this.
    static constexpr int maxNotResponding = 5;
    static constexpr int backgroundPriority = 0;
    static constexpr int cleanDiscoveryPriority = 10;

    // Enters its work into `queue` and times its loop with the queue's clock.
    Fleet(TaskQueue* queue, QObject* parent = nullptr);
    ~Fleet() override;

    // Runs iteration 0 (a discovery) at once, then one iteration every `updatePeriodMs` measured from
    // the start of the previous one (none waits longer than that for its work). Every `reviewRangeEvery`-1
    // refreshes are followed by a discovery. `reviewRangeEvery` must be at least 1.
    virtual void startPeriodicalUpdates(int reviewRangeEvery = defaultReviewRangeEvery,
                                        qint64 updatePeriodMs = defaultUpdatePeriodMs);
    // Cancels the planned iteration. One already running still finishes and plans the next.
    virtual void stopPeriodicalUpdates();
    // Cancels the planned iteration and plans none after the running one; for shutdown.
    void shutdown();

    // Scans the enabled ranges; the miners found join the map. With `cleanCache` the map empties at
    // once (the list too) and the scan outranks everything waiting or running in the queue.
    virtual QCoro::Task<void> discoverMiners(bool cleanCache = false);
    // A new range list: rescans with a cleared cache when a range was added, removed, enabled or
    // disabled. A changed description alone starts nothing.
    void setIpRanges(const IpRangeMap& ranges);

    // Whether a scan is under way (from the loop, a range change or "Clean cache").
    bool discoveryRunning() const { return discoveriesRunning_ > 0; }
    const MinersMap& minersByIp() const { return minersByIp_; }
    const IpRangeMap& ipRanges() const { return ipRanges_; }
    TaskQueue* taskQueue() const { return queue_; }

    // --- Commands. Each completes when its task ends; an abort by a newer task ends it quietly,
    // any other failure passes on. An empty address list means every known miner. ---
    virtual QCoro::Task<void> unlockMiners(std::optional<QString> apiKey, std::optional<QString> password,
                                           bool skipUnlocked);
    // Every catalogue command goes to the task queue this one way (TaskQueue::command).
    QCoro::Task<void> command(const QStringList& addresses, MinerCommand command);
    // Writes the settings to every known miner, then restarts them.
    QCoro::Task<void> cloneSettings(AntminerInputConfigDto settings);
    template <typename TSettings, typename TAntminer> QCoro::Task<void> cloneSettingsOf(TSettings settings) {
        return withQueue([&](TaskQueue& queue) {
            return ignoreAbortException(
                queue.cloneSettingsOf<TSettings, TAntminer>(minersByIp_, std::move(settings)));
        });
    }

    // The known miners among the addresses, in the map's order; all of them for an empty list.
    MinersMap getMinersByIps(const QStringList& addresses) const;

    // Waits for `task`; a TaskAbortException becomes a normal end (after the diagnostic line
    // "Task aborted. Ignoring"), any other failure passes on.
    static QCoro::Task<void> ignoreAbortException(QCoro::Task<void> task);
    template <typename T>
    static QCoro::Task<void> ignoreAbortException(QCoro::Task<T> task,
                                                  std::function<void(const T&)> onSuccess) {
        try {
            const T value = co_await std::move(task);
            if (onSuccess)
                onSuccess(value);
        } catch (const TaskAbortException&) {
            noteAbortIgnored();
        }
    }

Q_SIGNALS:
    // An iteration began: a discovery or a refresh (for the screens' and tests' sake).
    void iterationStarted(bool discovery);
    // The map of known miners changed: after every iteration, and emptied at once by a clean
    // discovery. The fleet table follows it.
    void minersChanged(const MinersMap& miners);

private:
    // Runs `enter` with the task queue; a queue that is gone fails the result instead.
    QCoro::Task<void> withQueue(const std::function<QCoro::Task<void>(TaskQueue&)>& enter);
    static void noteAbortIgnored();
    static QCoro::Task<void> notifyAfterUnlock(QPointer<Fleet> self, QCoro::Task<void> unlocked);
    static QCoro::Task<void> afterUpdateIteration(QPointer<Fleet> self, QCoro::Task<void> work, int iteration,
                                                  int reviewRangeEvery, qint64 updatePeriodMs,
                                                  qint64 startedAt);
    static QCoro::Task<void> countDiscovery(QPointer<Fleet> self, QCoro::Task<void> scan);
    QCoro::Task<void> untilDoneOrAfter(QCoro::Task<void> work, qint64 ms);
    void runUpdateIteration(int iteration, int reviewRangeEvery, qint64 updatePeriodMs);
    void planNextUpdate(int iteration, int reviewRangeEvery, qint64 updatePeriodMs, qint64 delayMs);
    void filterNotRespondingMiners();
    void notify();

    QPointer<TaskQueue> queue_;
    Clock& clock_;
    MinersMap minersByIp_;
    IpRangeMap ipRanges_;
    TimerHandle updateTimer_;
    bool shutDown_ = false;
    int discoveriesRunning_ = 0;
    // Counts the scans with a cleared cache: what an older scan found is stale once a newer one
    // started over.
    quint64 cleanScans_ = 0;
};

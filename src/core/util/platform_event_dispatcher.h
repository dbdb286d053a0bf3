#pragma once

#include <QAbstractEventDispatcher>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

// The event dispatcher of the worker threads, where that system has a better one than Qt's default
// for a thread that watches thousands of sockets (on Linux an EpollEventDispatcher that coalesces
// its wake-ups); nullptr elsewhere (the thread keeps Qt's).
// QThread::setEventDispatcher takes it before the thread starts.
QAbstractEventDispatcher* createWorkerEventDispatcher();

#if defined(Q_OS_LINUX)

// An event dispatcher on Linux's epoll. Qt's own dispatcher hands the kernel every watched socket
// on each pass of the loop (poll) and walks them all again for the answer, and keeps its timers in
// a sorted list (insertion walks it); a worker at 10,000 miners watches thousands of sockets and
// runs thousands of time-out timers, and each pass then costs in proportion to all of them. Here a
// socket is handed to the kernel when its notifiers change, a pass reads only the ready ones, and
// the timers sit in an ordered map.
//
// Behaves as Qt's Unix dispatcher where callers can tell: a socket notifier is activated for its
// own condition or for a hang-up or error on its socket; a timer that is still running its event
// is not delivered again from a loop nested inside that event; a pass delivers each due timer at
// most once; posted events first, then sockets, then timers. Precise and coarse timers both fire
// on the millisecond; a very coarse timer's interval is rounded to whole seconds, as Qt does.
//
// With `coalesceMs`, the wake-ups of a busy loop are coalesced: a pass that would block starts no
// sooner than `coalesceMs` after the previous pass woke, so the sockets that became ready meanwhile
// are handled in one pass instead of one wake-up each. A worker at 10,000 miners otherwise woke
// about 500 times a second for a few events each, and waking a sleeping thread costs more than
// handling an exchange's event. The wait ends early for a due timer and for work posted from
// another thread; it is skipped while a socket notifier waits to write (a Qt socket with data
// queued, such as an upload, whose pace would otherwise follow the wait).
// No Q_OBJECT: it adds no signals or slots to the base's.
class EpollEventDispatcher final : public QAbstractEventDispatcher {
public:
    explicit EpollEventDispatcher(int coalesceMs = 0, QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

    // A descriptor watched without a QSocketNotifier, for the many short connections of a worker
    // (core/util/platform_connection.h): handed to the kernel once, edge-triggered, for reading,
    // writing, the peer's close and errors; each pass tells the watcher what the kernel reported
    // (after the socket notifiers). Closing the descriptor takes it out of the kernel's set;
    // unwatchDescriptor must come first, so that a pass that already read its readiness, or a
    // descriptor given the same number later, is not mistaken for it.
    class DescriptorWatcher {
    public:
        virtual void descriptorReady(std::uint32_t epollEvents) = 0;

    protected:
        ~DescriptorWatcher() = default;
    };
    bool watchDescriptor(int fd, DescriptorWatcher* watcher);
    void unwatchDescriptor(int fd);

    // The dispatcher of the calling thread when it is one of these; nullptr otherwise.
    static EpollEventDispatcher* ofCurrentThread();

private:
    // Up to three notifiers (read, write, exception) per socket, and which of them a pass found
    // ready and has not activated yet.
    struct Watched {
        QSocketNotifier* notifiers[3] = {nullptr, nullptr, nullptr};
        std::uint32_t registeredEvents = 0; // what the epoll set holds for the socket
        std::uint8_t pending = 0;           // bit per notifier type
    };
    using Queue = std::map<std::pair<qint64, std::uint64_t>, int>; // (deadline, order) → id
    struct Timer {
        int id = 0;
        std::uint64_t serial = 0; // tells this registration from a later one under the same id
        qint64 intervalMs = 0;
        Qt::TimerType type = Qt::PreciseTimer;
        QObject* object = nullptr;
        qint64 deadlineNs = 0;
        Queue::iterator position;   // its place in the queue
        std::uint64_t lastPass = 0; // the pass that last delivered it
        bool delivering = false;    // its event is being handled (a nested loop must not resend it)
    };

    struct DirectWatch {
        DescriptorWatcher* watcher = nullptr;
        std::uint32_t serial = 0;  // in the kernel's record of the descriptor, next to its number
        std::uint32_t pending = 0; // what a pass found and has not told yet
    };

    void updateEpoll(int fd, Watched& watched);
    int activateDirectWatches();
    int waitMs(bool mayBlock, bool withTimers) const;
    int activateSocketNotifiers();
    int activateTimers();
    void schedule(Timer& timer, qint64 deadlineNs);
    void drainWakeUps();

    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> wakeUpPending_{false};
    std::atomic<bool> interrupted_{false};

    std::unordered_map<int, Watched> watched_;
    std::vector<std::pair<int, int>> pendingNotifiers_; // (socket, notifier type) in ready order

    std::unordered_map<int, DirectWatch> direct_;
    std::vector<std::pair<int, std::uint32_t>> pendingDirect_; // (descriptor, serial) in ready order
    std::uint32_t nextDirectSerial_ = 0;

    std::unordered_map<int, Timer> timers_;
    std::unordered_multimap<QObject*, int> timersOf_;
    Queue queue_;
    std::uint64_t nextOrder_ = 0; // equal deadlines fire in the order they were set
    std::uint64_t nextSerial_ = 0;
    std::uint64_t pass_ = 0;

    void waitOutCoalescing(bool withTimers) const;
    qint64 coalesceNs_ = 0;
    qint64 lastWakeNs_ = 0;  // when the last wait for events returned
    int writeNotifiers_ = 0; // registered socket notifiers of the Write type
};

#endif

// Part of the platform seam: Linux's epoll (the POSIX systems this program builds for are Linux).
#include "core/util/platform_event_dispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

QAbstractEventDispatcher* createWorkerEventDispatcher() {
    // Up to 10 ms more per step of an exchange, whose time-outs are seconds; 100 passes a second
    // at most while busy instead of a wake-up for every few events.
    constexpr int workerCoalesceMs = 10;
    return new EpollEventDispatcher(workerCoalesceMs);
}

namespace {
// The monotonic clock keeps deadlines in place when the system's date or time is changed.
qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

constexpr qint64 nsPerMs = 1'000'000;

// What each notifier type asks the kernel for, and what activates it (as Qt's Unix dispatcher:
// a hang-up or an error activates every notifier of the socket, so its owner reads the failure).
constexpr std::uint32_t wanted[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};
// EPOLLHUP and EPOLLERR are absent from `wanted` because epoll reports them whether asked for or
// not.
constexpr std::uint32_t activating[3] = {EPOLLIN | EPOLLHUP | EPOLLERR, EPOLLOUT | EPOLLHUP | EPOLLERR,
                                         EPOLLPRI | EPOLLHUP | EPOLLERR};

// A very coarse timer runs on whole seconds (Qt rounds its interval to the nearest second).
qint64 effectiveInterval(qint64 intervalMs, Qt::TimerType type) {
    if (type != Qt::VeryCoarseTimer)
        return intervalMs;
    // Integer division does the rounding: 1499 gives 1999 / 1000 * 1000 = 1000, and 1500 gives
    // 2000.
    return (intervalMs + 500) / 1000 * 1000;
}
} // namespace

EpollEventDispatcher::EpollEventDispatcher(int coalesceMs, QObject* parent)
    : QAbstractEventDispatcher(parent), coalesceNs_(qint64(coalesceMs) * nsPerMs) {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd_ < 0 || wakeFd_ < 0)
        qFatal("EpollEventDispatcher: cannot create its descriptors: %s", std::strerror(errno));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = std::uint32_t(wakeFd_);
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event) != 0)
        qFatal("EpollEventDispatcher: cannot watch its wake-up descriptor: %s", std::strerror(errno));
}

EpollEventDispatcher::~EpollEventDispatcher() {
    ::close(wakeFd_);
    ::close(epollFd_);
}

void EpollEventDispatcher::wakeUp() {
    // Called by every postEvent from any thread; one write until the loop has read it.
    if (!wakeUpPending_.exchange(true, std::memory_order_acq_rel)) {
        const std::uint64_t one = 1;
        ssize_t written;
        do {
            written = ::write(wakeFd_, &one, sizeof one);
        } while (written < 0 && errno == EINTR);
    }
}

// The flag is stored before the wake-up, so a loop woken by it can already see the interruption.
void EpollEventDispatcher::interrupt() {
    interrupted_.store(true, std::memory_order_release);
    wakeUp();
}

// One successful read resets the eventfd's counter to zero. The flag is cleared only afterwards:
// cleared first, a wakeUp() in between could have its write swallowed by this read while the flag
// stayed true, and later wake-ups would then write nothing. A wakeUp() that falls between the read
// and the clearing writes nothing, but its posted event is sent at the start of the next pass,
// before that pass can block.
void EpollEventDispatcher::drainWakeUps() {
    std::uint64_t count;
    while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    wakeUpPending_.store(false, std::memory_order_release);
}

// ---- sockets ---------------------------------------------------------------------------------

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
    const int fd = int(notifier->socket());
    const int type = int(notifier->type());
    Watched& watched = watched_[fd];
    if (watched.notifiers[type] && watched.notifiers[type] != notifier)
        qWarning("QSocketNotifier: Multiple socket notifiers for same socket %d and type %d", fd, type);
    if (!watched.notifiers[type] && type == QSocketNotifier::Write)
        ++writeNotifiers_;
    watched.notifiers[type] = notifier;
    updateEpoll(fd, watched);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
    const int fd = int(notifier->socket());
    const int type = int(notifier->type());
    const auto it = watched_.find(fd);
    if (it == watched_.end() || it->second.notifiers[type] != notifier)
        return;
    Watched& watched = it->second;
    if (type == QSocketNotifier::Write)
        --writeNotifiers_;
    watched.notifiers[type] = nullptr;
    watched.pending &= std::uint8_t(~(1u << type));
    updateEpoll(fd, watched);
    if (!watched.notifiers[0] && !watched.notifiers[1] && !watched.notifiers[2])
        watched_.erase(it);
}

void EpollEventDispatcher::updateEpoll(int fd, Watched& watched) {
    std::uint32_t events = 0;
    for (int type = 0; type < 3; ++type) {
        if (watched.notifiers[type])
            events |= wanted[type];
    }
    if (events == watched.registeredEvents)
        return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = std::uint32_t(fd);
    if (events == 0) {
        // A socket closed before its notifiers were removed has already left the set.
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, &event);
    } else if (watched.registeredEvents == 0) {
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0 && errno == EEXIST)
            epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event);
    } else if (epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT) {
        // The socket was closed and its number given to a new one while its notifiers stayed.
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    }
    watched.registeredEvents = events;
}

EpollEventDispatcher* EpollEventDispatcher::ofCurrentThread() {
    // No Q_OBJECT of its own, so no qobject_cast: the type is told by a dynamic_cast, once per
    // connection, which is cheap beside the connection.
    return dynamic_cast<EpollEventDispatcher*>(QThread::currentThread()->eventDispatcher());
}

bool EpollEventDispatcher::watchDescriptor(int fd, DescriptorWatcher* watcher) {
    if (++nextDirectSerial_ == 0)
        ++nextDirectSerial_;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    // Direct watches carry a serial in the upper half (never 0); notifiers' records have 0 there.
    event.data.u64 = (std::uint64_t(nextDirectSerial_) << 32) | std::uint32_t(fd);
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0)
        return false;
    direct_[fd] = DirectWatch{watcher, nextDirectSerial_, 0};
    return true;
}

void EpollEventDispatcher::unwatchDescriptor(int fd) {
    direct_.erase(fd);
}

int EpollEventDispatcher::activateDirectWatches() {
    int activated = 0;
    // A watcher may close its own descriptor or others' (and a new one may take a number) while
    // being told: each is looked up again by number and serial.
    for (std::size_t i = 0; i < pendingDirect_.size(); ++i) {
        const auto [fd, serial] = pendingDirect_[i];
        const auto it = direct_.find(fd);
        if (it == direct_.end() || it->second.serial != serial || it->second.pending == 0)
            continue;
        const std::uint32_t events = it->second.pending;
        it->second.pending = 0;
        it->second.watcher->descriptorReady(events);
        ++activated;
    }
    pendingDirect_.clear();
    return activated;
}

// A nested loop run by a handler works through this same list from the start and clears it. The
// outer loop therefore compares with the current size on each step and holds no iterator or
// reference across sendEvent.
int EpollEventDispatcher::activateSocketNotifiers() {
    int activated = 0;
    // Activating one notifier may remove or replace others (also of sockets further down the
    // list): each is looked up again and must still be pending.
    for (std::size_t i = 0; i < pendingNotifiers_.size(); ++i) {
        const auto [fd, type] = pendingNotifiers_[i];
        const auto it = watched_.find(fd);
        if (it == watched_.end() || !(it->second.pending & (1u << type)))
            continue;
        // Cleared before sending, so a nested loop does not activate the same entry again and can
        // queue the notifier anew if its socket is still ready.
        it->second.pending &= std::uint8_t(~(1u << type));
        QSocketNotifier* notifier = it->second.notifiers[type];
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &event);
        ++activated;
    }
    pendingNotifiers_.clear();
    return activated;
}

// ---- timers ----------------------------------------------------------------------------------

void EpollEventDispatcher::schedule(Timer& timer, qint64 deadlineNs) {
    timer.deadlineNs = deadlineNs;
    timer.position = queue_.emplace(std::make_pair(deadlineNs, nextOrder_++), timer.id).first;
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                         QObject* object) {
    // Registering an id again replaces the old timer. Without this its queue entry and its owner's
    // entry would be left behind.
    if (timers_.count(timerId))
        unregisterTimer(timerId);
    Timer& timer = timers_[timerId];
    timer.id = timerId;
    timer.serial = ++nextSerial_;
    timer.type = timerType;
    timer.intervalMs = effectiveInterval(interval, timerType);
    timer.object = object;
    schedule(timer, monotonicNs() + timer.intervalMs * nsPerMs);
    timersOf_.emplace(object, timerId);
}

// A timer is recorded in three places: timers_, queue_ and timersOf_. All three must change
// together, since the other methods look up ids from one in another without checking that they
// exist.
bool EpollEventDispatcher::unregisterTimer(int timerId) {
    const auto it = timers_.find(timerId);
    if (it == timers_.end())
        return false;
    queue_.erase(it->second.position);
    const auto [first, last] = timersOf_.equal_range(it->second.object);
    for (auto owned = first; owned != last; ++owned) {
        if (owned->second == timerId) {
            timersOf_.erase(owned);
            break;
        }
    }
    timers_.erase(it);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object) {
    const auto [first, last] = timersOf_.equal_range(object);
    if (first == last)
        return false;
    for (auto owned = first; owned != last; ++owned) {
        const auto it = timers_.find(owned->second);
        queue_.erase(it->second.position);
        timers_.erase(it);
    }
    // Erased after the loop, because the loop still walks this range.
    timersOf_.erase(object);
    return true;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject* object) const {
    QList<TimerInfo> list;
    const auto [first, last] = timersOf_.equal_range(object);
    for (auto owned = first; owned != last; ++owned) {
        const Timer& timer = timers_.at(owned->second);
        // The interval reported is the effective one, so a very coarse timer shows its rounded
        // value.
        list.append(TimerInfo(timer.id, int(timer.intervalMs), timer.type));
    }
    return list;
}

int EpollEventDispatcher::remainingTime(int timerId) {
    const auto it = timers_.find(timerId);
    if (it == timers_.end())
        return -1;
    const qint64 left = it->second.deadlineNs - monotonicNs();
    // Rounded up, so 0 means the timer is due: with 1 ns left the answer is 1 ms.
    return left <= 0 ? 0 : int((left + nsPerMs - 1) / nsPerMs);
}

int EpollEventDispatcher::activateTimers() {
    if (queue_.empty())
        return 0;
    // Read once for the whole pass, so timers that fall due while handlers run wait for a later
    // pass and cannot prolong this one.
    const qint64 now = monotonicNs();
    const std::uint64_t pass = ++pass_;
    int activated = 0;
    while (!queue_.empty()) {
        const auto first = queue_.begin();
        if (first->first.first > now)
            break;
        Timer& timer = timers_.at(first->second);
        // The due timers queued before this pass sort ahead of a rescheduled one, whose deadline
        // is at least `now` and whose order number is higher, so stopping here leaves none of them
        // behind.
        if (timer.lastPass == pass)
            break; // a zero-interval timer came round again: the next pass delivers it
        timer.lastPass = pass;
        queue_.erase(first);
        qint64 next = timer.deadlineNs + timer.intervalMs * nsPerMs;
        // With a 20 ms interval and a deadline at 100, a pass at 105 sets 120 and keeps the
        // rhythm; a pass at 150 finds 120 already past and sets 170.
        if (next < now)
            next = now + timer.intervalMs * nsPerMs; // missed periods are skipped, not caught up
        // Rescheduled before the event is sent, so the handler, or a loop nested in it, finds a
        // valid queue position when it removes the timer or asks for its remaining time.
        schedule(timer, next);
        // Zero-interval timers are delivered but not counted, so they alone do not make
        // processEvents() return true.
        if (timer.intervalMs > 0)
            ++activated;
        if (timer.delivering)
            continue; // its event is being handled further up the stack
        timer.delivering = true;
        const int id = timer.id;
        const std::uint64_t serial = timer.serial;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(timer.object, &event);
        // The event may have killed the timer, deleted its object or set a new timer under the id.
        const auto still = timers_.find(id);
        // The `timer` reference may dangle by now, hence the new lookup. The serial keeps this
        // from clearing the mark of a different timer registered under the same id.
        if (still != timers_.end() && still->second.serial == serial)
            still->second.delivering = false;
    }
    return activated;
}

// Gives the time-out for epoll_wait or poll: 0 returns at once, -1 waits until a descriptor is
// ready.
int EpollEventDispatcher::waitMs(bool mayBlock, bool withTimers) const {
    if (!mayBlock)
        return 0;
    if (!withTimers || queue_.empty())
        return -1;
    const qint64 left = queue_.begin()->first.first - monotonicNs();
    if (left <= 0)
        return 0;
    // Rounded up: waking before the deadline would only spin until it.
    const qint64 ms = (left + nsPerMs - 1) / nsPerMs;
    // Capped to fit an int. Waking early is harmless, as activateTimers() then finds nothing due.
    return ms > 0x7fffffff ? 0x7fffffff : int(ms);
}

// ---- the loop --------------------------------------------------------------------------------

void EpollEventDispatcher::waitOutCoalescing(bool withTimers) const {
    if (coalesceNs_ <= 0 || writeNotifiers_ > 0)
        return;
    qint64 until = lastWakeNs_ + coalesceNs_;
    if (withTimers && !queue_.empty())
        until = std::min(until, queue_.begin()->first.first);
    // Watches only the wake-up descriptor meanwhile: sockets that become ready wait for the pass
    // after it, work posted from another thread ends the wait (a Qt socket in another thread asking
    // for the next piece of an upload would otherwise get one piece per wait).
    for (;;) {
        const qint64 left = until - monotonicNs();
        if (left <= 0)
            return;
        pollfd wake{wakeFd_, POLLIN, 0};
        const timespec wait{time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
        const int ready = ::ppoll(&wake, 1, &wait, nullptr);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return;
    }
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    interrupted_.store(false, std::memory_order_relaxed);
    Q_EMIT awake();
    QCoreApplication::sendPostedEvents();

    const bool withTimers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool withSockets = !(flags & QEventLoop::ExcludeSocketNotifiers);
    const bool mayBlock =
        (flags & QEventLoop::WaitForMoreEvents) && !interrupted_.load(std::memory_order_acquire);
    if (mayBlock)
        Q_EMIT aboutToBlock();
    if (interrupted_.load(std::memory_order_acquire))
        return false;

    int handled = 0;
    if (mayBlock)
        waitOutCoalescing(withTimers);
    const int timeout = waitMs(mayBlock, withTimers);
    if (withSockets) {
        epoll_event events[256];
        const int ready = epoll_wait(epollFd_, events, 256, timeout);
        if (coalesceNs_ > 0)
            lastWakeNs_ = monotonicNs();
        if (ready < 0 && errno != EINTR)
            qWarning("EpollEventDispatcher: epoll_wait failed: %s", std::strerror(errno));
        for (int i = 0; i < ready; ++i) {
            const int fd = int(std::uint32_t(events[i].data.u64));
            if (const auto serial = std::uint32_t(events[i].data.u64 >> 32); serial != 0) {
                const auto direct = direct_.find(fd);
                if (direct != direct_.end() && direct->second.serial == serial) {
                    if (direct->second.pending == 0)
                        pendingDirect_.emplace_back(fd, serial);
                    direct->second.pending |= events[i].events;
                }
                continue;
            }
            if (fd == wakeFd_) {
                drainWakeUps();
                ++handled;
                continue;
            }
            const auto it = watched_.find(fd);
            if (it == watched_.end())
                continue;
            for (int type = 0; type < 3; ++type) {
                if (it->second.notifiers[type] && (events[i].events & activating[type]) &&
                    !(it->second.pending & (1u << type))) {
                    it->second.pending |= std::uint8_t(1u << type);
                    pendingNotifiers_.emplace_back(fd, type);
                }
            }
        }
        handled += activateSocketNotifiers();
        handled += activateDirectWatches();
    } else {
        // The sockets stay out of this pass: wait on the wake-up descriptor alone.
        pollfd wake{wakeFd_, POLLIN, 0};
        if (::poll(&wake, 1, timeout) > 0) {
            drainWakeUps();
            ++handled;
        }
    }
    if (withTimers)
        handled += activateTimers();
    return handled > 0;
}

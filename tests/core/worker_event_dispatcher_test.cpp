#include "core/util/platform_event_dispatcher.h"

#include <gtest/gtest.h>

#if defined(Q_OS_LINUX)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <fcntl.h>
#include <functional>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {
// Runs body on a thread of its own whose loop is the epoll dispatcher; the body ends the loop with
// loop.quit() (or returns at once without running it).
class DispatcherThread : public QThread {
public:
    explicit DispatcherThread(std::function<void(QEventLoop&)> body, int coalesceMs = 0)
        : body_(std::move(body)) {
        setEventDispatcher(new EpollEventDispatcher(coalesceMs));
    }
    void run() override {
        QEventLoop loop;
        body_(loop);
    }
    bool finishes() { return wait(QDeadlineTimer(10000)); }

private:
    std::function<void(QEventLoop&)> body_;
};

void runOnDispatcher(std::function<void(QEventLoop&)> body, int coalesceMs = 0) {
    DispatcherThread thread(std::move(body), coalesceMs);
    thread.start();
    ASSERT_TRUE(thread.finishes()) << "the dispatcher's loop never ended";
}

// Receives timer events and records them in order.
class TimerLog : public QObject {
public:
    std::vector<int> fired;
    std::function<void(int)> onTimer;

protected:
    // The id is logged before the callback, so a handler sees its own firing in the list. No
    // member is read after the callback, because a handler may delete this object.
    void timerEvent(QTimerEvent* event) override {
        fired.push_back(event->timerId());
        if (onTimer)
            onTimer(event->timerId());
    }
};

// Owns both ends of a connected, non-blocking pair. An end holding -1 is not open, and the
// destructor skips it.
struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds); }
    ~SocketPair() {
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    void closeEnd(int i) {
        ::close(fds[i]);
        // Keeps the destructor from closing the same number again, which could by then belong to
        // another descriptor.
        fds[i] = -1;
    }
};
} // namespace

TEST(EpollEventDispatcher, TimersFireByDeadlineThenInTheOrderTheyWereSet) {
    runOnDispatcher([](QEventLoop& loop) {
        TimerLog log;
        const int late = log.startTimer(40);
        const int first = log.startTimer(5);
        const int tieA = log.startTimer(20);
        const int tieB = log.startTimer(20);
        log.onTimer = [&](int id) {
            // startTimer repeats, so without this the 5 ms timer would fire several times before
            // the 40 ms one and the log would hold more than four ids.
            log.killTimer(id);
            if (id == late)
                loop.quit();
        };
        loop.exec();
        EXPECT_EQ(log.fired, (std::vector<int>{first, tieA, tieB, late}));
    });
}

TEST(EpollEventDispatcher, RepeatingTimerKillsAndIntrospection) {
    runOnDispatcher([](QEventLoop& loop) {
        auto* dispatcher = QThread::currentThread()->eventDispatcher();
        TimerLog log;
        const int repeating = log.startTimer(2);
        const int slow = log.startTimer(60000, Qt::VeryCoarseTimer);
        const int killed = log.startTimer(1);
        // Killed before the loop has run, although it has the shortest interval and would
        // otherwise be due first.
        log.killTimer(killed);

        const auto timers = dispatcher->registeredTimers(&log);
        ASSERT_EQ(timers.size(), 2);
        EXPECT_EQ(dispatcher->remainingTime(killed), -1);
        const int left = dispatcher->remainingTime(slow);
        // Very coarse timers keep only whole-second accuracy, so up to a second less than 60000 is
        // accepted, but nothing above it.
        EXPECT_GT(left, 59000);
        EXPECT_LE(left, 60000);

        log.onTimer = [&](int) {
            // The current firing is already counted, so the loop ends on the fifth one, long
            // before the slow timer is due.
            if (log.fired.size() == 5)
                loop.quit();
        };
        loop.exec();
        EXPECT_EQ(log.fired, std::vector<int>(5, repeating)) << "a killed timer never fires";

        // An object's timers all go with it (what QObject's destructor asks for).
        EXPECT_TRUE(dispatcher->unregisterTimers(&log));
        EXPECT_TRUE(dispatcher->registeredTimers(&log).isEmpty());
        EXPECT_EQ(dispatcher->remainingTime(slow), -1);
        // The first call removed both remaining timers, so a second one finds nothing and reports
        // false.
        EXPECT_FALSE(dispatcher->unregisterTimers(&log));
    });
}

TEST(EpollEventDispatcher, TimerEventsSurviveWhatTheirHandlersDo) {
    runOnDispatcher([](QEventLoop& loop) {
        // A handler that runs a nested loop does not get its own timer again from inside it, while
        // other timers keep firing there.
        TimerLog log;
        const int outer = log.startTimer(0);
        const int inner = log.startTimer(1);
        int outerEntries = 0;
        int innerDuringNested = 0;
        log.onTimer = [&](int id) {
            if (id == inner) {
                ++innerDuringNested;
                return;
            }
            // Only an outer event raises the count. A wrongly repeated one returns here without
            // nesting again, but leaves the count at 2 for the check below.
            if (id != outer || ++outerEntries > 1)
                return;
            QEventLoop nested;
            // In 30 ms a 0 ms timer would be due again many times, and the 1 ms timer has ample
            // time to fire.
            QTimer::singleShot(30, &nested, &QEventLoop::quit);
            nested.exec();
            // The same loop runs again below while log is still alive, so both timers are stopped
            // first.
            log.killTimer(outer);
            log.killTimer(inner);
            loop.quit();
        };
        loop.exec();
        EXPECT_EQ(outerEntries, 1);
        EXPECT_GT(innerDuringNested, 0);

        // A handler that deletes the object of a timer due in the same pass, or its own object.
        auto* doomed = new TimerLog;
        auto* killer = new TimerLog;
        // Set before doomed's timer with the same interval, so it goes first and deletes an object
        // whose own timer is already due.
        killer->startTimer(0);
        doomed->startTimer(0);
        killer->onTimer = [&](int) {
            // The first firing deletes the other object; the timer repeats, and the second firing
            // takes the path below.
            if (doomed) {
                delete doomed;
                doomed = nullptr;
                return;
            }
            // Its own object, last: nothing of the handler is touched after the delete.
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            // The closure holding the reference to killer dies with the object, so killer is
            // cleared first and the delete goes through a local pointer.
            TimerLog* self = std::exchange(killer, nullptr);
            delete self;
        };
        loop.exec();
        EXPECT_EQ(doomed, nullptr);
        EXPECT_EQ(killer, nullptr);
    });
}

TEST(EpollEventDispatcher, SocketNotifiersFireForTheirConditionAndOnHangUp) {
    runOnDispatcher([](QEventLoop& loop) {
        // Declared before the notifiers, so the descriptors are closed only after the notifiers
        // are gone.
        SocketPair pair;
        QSocketNotifier read(pair.fds[0], QSocketNotifier::Read);
        // Both notifiers watch one descriptor, for which an epoll set holds a single entry, so the
        // two conditions have to share it.
        QSocketNotifier write(pair.fds[0], QSocketNotifier::Write);
        std::vector<QString> seen;
        QObject::connect(&write, &QSocketNotifier::activated, [&] {
            seen.push_back(QStringLiteral("write"));
            // The socket stays writable, so an enabled notifier would keep adding "write" to the
            // list.
            write.setEnabled(false); // as a socket does once its buffer is written
            ASSERT_EQ(::write(pair.fds[1], "ab", 2), 2);
        });
        QObject::connect(&read, &QSocketNotifier::activated, [&] {
            char buffer[8];
            const auto n = ::read(pair.fds[0], buffer, sizeof buffer);
            seen.push_back(n > 0 ? QString::fromLatin1(buffer, int(n)) : QStringLiteral("closed"));
            if (n > 0) {
                // Closing the peer makes the next read return 0, which has to arrive as one more
                // read activation.
                pair.closeEnd(1);
            } else {
                // A socket at end of file stays readable and would activate the notifier again and
                // again.
                read.setEnabled(false);
                loop.quit();
            }
        });
        // Shorter than the thread's 10 s limit, so a missing event shows up as a wrong list and
        // not as a hang.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_EQ(seen, (std::vector<QString>{"write", "ab", "closed"}));
    });
}

TEST(EpollEventDispatcher, NotifierRemovedByAnotherInTheSamePassIsNotActivated) {
    runOnDispatcher([](QEventLoop& loop) {
        // Both sockets are readable before the loop starts, so one pass finds both ready; whichever
        // runs first deletes the other (a socket closing its peer's notifier, a task ending both).
        SocketPair a, b;
        ASSERT_EQ(::write(a.fds[1], "x", 1), 1);
        ASSERT_EQ(::write(b.fds[1], "y", 1), 1);
        auto* first = new QSocketNotifier(a.fds[0], QSocketNotifier::Read);
        auto* second = new QSocketNotifier(b.fds[0], QSocketNotifier::Read);
        int activations = 0;
        const auto deleteTheOther = [&](int fd, QSocketNotifier*& other) {
            ++activations;
            char byte;
            // Empties the socket, so the surviving notifier has no reason to fire a second time.
            EXPECT_EQ(::read(fd, &byte, 1), 1);
            delete other;
            other = nullptr;
            // Keeps the loop running a little longer, so a stale activation of the deleted
            // notifier would still be counted.
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
        };
        QObject::connect(first, &QSocketNotifier::activated, [&] { deleteTheOther(a.fds[0], second); });
        QObject::connect(second, &QSocketNotifier::activated, [&] { deleteTheOther(b.fds[0], first); });
        loop.exec();
        EXPECT_EQ(activations, 1);
        // One pointer was set to null by the handler, and deleting null does nothing; the survivor
        // is freed before its socket closes.
        delete first;
        delete second;
    });
}

TEST(EpollEventDispatcher, CarriesTcpExchangesAndWakesForOtherThreads) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* peer = server.nextPendingConnection()) {
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] {
                peer->write(peer->readAll().toUpper());
                peer->disconnectFromHost();
            });
        }
    });
    const quint16 port = server.serverPort();

    // The worker's loop blocks with no timer at all; work posted from this thread must wake it.
    std::atomic<int> answered{0};
    QObject* context = nullptr;
    std::atomic<bool> ready{false};
    DispatcherThread thread([&](QEventLoop& loop) {
        QObject local;
        context = &local;
        ready = true;
        loop.exec();
    });
    thread.start();
    while (!ready)
        QThread::msleep(1);
    QThread::msleep(50);
    constexpr int exchanges = 50;
    for (int i = 0; i < exchanges; ++i) {
        QMetaObject::invokeMethod(context, [&, i] {
            auto* socket = new QTcpSocket;
            socket->connectToHost(QHostAddress::LocalHost, port);
            socket->write(QByteArray("hello ") + QByteArray::number(i));
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [&, socket, i] {
                if (socket->readAll() == QByteArray("HELLO ") + QByteArray::number(i))
                    ++answered;
                socket->deleteLater();
            });
        });
    }
    QElapsedTimer waited;
    waited.start();
    while (answered < exchanges && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(answered, exchanges);
    thread.quit(); // interrupt() from another thread
    EXPECT_TRUE(thread.finishes());
}

TEST(EpollEventDispatcher, DirectWatchesAreEdgeTriggeredAndNeverToldForAReusedNumber) {
    struct Watcher final : EpollEventDispatcher::DescriptorWatcher {
        std::vector<std::uint32_t> told;
        std::function<void()> onReady;
        void descriptorReady(std::uint32_t events) override {
            told.push_back(events);
            if (onReady)
                onReady();
        }
    };
    runOnDispatcher([](QEventLoop& loop) {
        EpollEventDispatcher* dispatcher = EpollEventDispatcher::ofCurrentThread();
        ASSERT_NE(dispatcher, nullptr);

        // Edge-triggered: told when bytes arrive, not again while they sit unread, again for more.
        SocketPair pair;
        Watcher watcher;
        ASSERT_TRUE(dispatcher->watchDescriptor(pair.fds[0], &watcher));
        loop.processEvents();
        watcher.told.clear(); // the first pass reports it writable
        ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);
        loop.processEvents();
        loop.processEvents();
        ASSERT_EQ(watcher.told.size(), 1u);
        EXPECT_TRUE(watcher.told[0] & EPOLLIN);
        ASSERT_EQ(::write(pair.fds[1], "y", 1), 1);
        loop.processEvents();
        EXPECT_EQ(watcher.told.size(), 2u);
        dispatcher->unwatchDescriptor(pair.fds[0]);

        // Two sockets ready in one pass; whichever is told first closes the other and gives its
        // number to a new socket. The closed one is not told, nor is the new one told its readiness.
        SocketPair first, second;
        Watcher a, b, c;
        ASSERT_TRUE(dispatcher->watchDescriptor(first.fds[0], &a));
        ASSERT_TRUE(dispatcher->watchDescriptor(second.fds[0], &b));
        loop.processEvents(); // both writable: told once
        a.told.clear();
        b.told.clear();
        std::unique_ptr<SocketPair> third;
        auto replace = [&](SocketPair& other) {
            const int number = other.fds[0];
            dispatcher->unwatchDescriptor(number);
            other.closeEnd(0);
            third = std::make_unique<SocketPair>();
            if (third->fds[0] != number) {
                ASSERT_EQ(::dup3(third->fds[0], number, O_CLOEXEC), number);
                ::close(third->fds[0]);
                third->fds[0] = number;
            }
            ASSERT_TRUE(dispatcher->watchDescriptor(third->fds[0], &c));
        };
        a.onReady = [&] {
            if (!third)
                replace(second);
        };
        b.onReady = [&] {
            if (!third)
                replace(first);
        };
        ASSERT_EQ(::write(first.fds[1], "a", 1), 1);
        ASSERT_EQ(::write(second.fds[1], "b", 1), 1);
        loop.processEvents();
        EXPECT_EQ(a.told.size() + b.told.size(), 1u) << "only the first of the two is told";
        for (std::uint32_t events : c.told)
            EXPECT_FALSE(events & EPOLLIN) << "the new socket holds no bytes";
        if (third)
            dispatcher->unwatchDescriptor(third->fds[0]);
        dispatcher->unwatchDescriptor(first.fds[0]);
        dispatcher->unwatchDescriptor(second.fds[0]);
    });
}

TEST(EpollEventDispatcher, CoalescedWakeUpsHoldSocketsButNotTimersPostedWorkOrWrites) {
    // A pass wakes for socket A; its handler arranges the next event. A socket that becomes ready
    // then waits out the coalescing time and all that came meanwhile is handled in one pass; a due
    // timer, work posted from another thread and a notifier waiting to write are not held.
    constexpr int coalesceMs = 2'000;
    struct Case {
        const char* what;
        bool held;
        // Runs in A's handler; calls `done(text)` when the arranged event is handled.
        std::function<void(SocketPair& b, QObject& context, const std::function<void(QString)>& done)>
            arrange;
    };
    std::vector<std::thread> helpers;
    const Case cases[] = {
        {"a socket that becomes ready", true,
         [&helpers](SocketPair& b, QObject& context, const std::function<void(QString)>& done) {
             ASSERT_EQ(::write(b.fds[1], "b", 1), 1);
             helpers.emplace_back([&b] {
                 QThread::msleep(20);
                 ASSERT_EQ(::write(b.fds[1], "c", 1), 1);
             });
             auto* notifier = new QSocketNotifier(b.fds[0], QSocketNotifier::Read, &context);
             QObject::connect(notifier, &QSocketNotifier::activated, &context, [&b, notifier, done] {
                 notifier->setEnabled(false);
                 char buffer[8];
                 const auto n = ::read(b.fds[0], buffer, sizeof buffer);
                 done(QString::fromLatin1(buffer, int(std::max<ssize_t>(n, 0))));
             });
         }},
        {"a due timer", false,
         [](SocketPair&, QObject& context, const std::function<void(QString)>& done) {
             QTimer::singleShot(20, &context, [done] { done(QStringLiteral("timer")); });
         }},
        {"work posted from another thread", false,
         [&helpers](SocketPair&, QObject& context, const std::function<void(QString)>& done) {
             helpers.emplace_back([&context, done] {
                 QThread::msleep(20);
                 QMetaObject::invokeMethod(&context, [done] { done(QStringLiteral("posted")); });
             });
         }},
        {"a notifier waiting to write", false,
         [](SocketPair& b, QObject& context, const std::function<void(QString)>& done) {
             auto* notifier = new QSocketNotifier(b.fds[0], QSocketNotifier::Write, &context);
             QObject::connect(notifier, &QSocketNotifier::activated, &context, [notifier, done] {
                 notifier->setEnabled(false);
                 done(QStringLiteral("writable"));
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qint64 heldMs = -1;
        QString seen;
        SocketPair a, b;
        runOnDispatcher(
            [&](QEventLoop& loop) {
                QObject context;
                QElapsedTimer clock;
                ASSERT_EQ(::write(a.fds[1], "a", 1), 1);
                QSocketNotifier readA(a.fds[0], QSocketNotifier::Read);
                QObject::connect(&readA, &QSocketNotifier::activated, [&] {
                    readA.setEnabled(false);
                    char byte;
                    EXPECT_EQ(::read(a.fds[0], &byte, 1), 1);
                    clock.start();
                    c.arrange(b, context, [&](QString text) {
                        heldMs = clock.elapsed();
                        seen = std::move(text);
                        loop.quit();
                    });
                });
                QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
                loop.exec();
            },
            coalesceMs);
        for (std::thread& helper : helpers)
            helper.join();
        helpers.clear();
        ASSERT_GE(heldMs, 0) << "the arranged event never came";
        if (c.held) {
            EXPECT_GE(heldMs, coalesceMs * 3 / 4);
            EXPECT_EQ(seen, QStringLiteral("bc")) << "both bytes in the one pass after the wait";
        } else {
            EXPECT_LT(heldMs, coalesceMs / 2) << qPrintable(seen);
        }
    }
}

#endif

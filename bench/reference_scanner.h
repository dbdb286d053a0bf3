/*
 * Times one pass over a run of IPv4 addresses and returns the figures in a plain struct. scan()
 * builds a scanner for that one pass, and its run() loop tops up the window, sleeps in epoll,
 * hands socket events to onEvent() and then lets sweep() apply the clock. Each probe goes through
 * open() and ends in finish(), whether the peer closed, an error came up or its deadline passed.
 * The epoll set holds raw pointers to probes, so addresses are freed only in sweep(), after the
 * current batch of events has been handled.
 */
#pragma once
// A minimal scanner to measure the program's discovery against: one thread, one epoll set, plain
// non-blocking sockets. Per address it does the least a discovery must: the cgminer "stats"
// request on port 4028 at once (5 s to connect, 5 s to answer), and 300 ms later the firmware's
// "GET /api/v1/info" on port 80 (3 s to connect, 10 s to answer). An address is done when both
// exchanges have ended; at most `window` addresses are in progress at once.

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

struct ReferenceScan {
    double wallMs = 0;
    // Stays -1 when no address answered.
    double firstAnswerMs = -1; // the first address that answered either request
    int answered = 0;          // addresses where at least one request got an answer
    int peakSockets = 0;
};

class ReferenceScanner {
public:
    static constexpr qint64 staggerMs = 300;
    static constexpr qint64 cgminerConnectMs = 5'000, cgminerReceiveMs = 5'000;
    // These limits bound how long an address holds its place in the window: a silent one about 5 s
    // (the cgminer connect limit, as the firmware one ends at 300 + 3,000 ms), the slowest about
    // 13.3 s (300 + 3,000 + 10,000 ms).
    static constexpr qint64 firmwareConnectMs = 3'000, firmwareReceiveMs = 10'000;

    // Scans the `count` addresses from `first` (host order).
    static ReferenceScan scan(quint32 first, qint64 count, int window) {
        ReferenceScanner scanner(first, count, window);
        return scanner.run();
    }

private:
    struct Address;
    struct Probe {
        Address* address = nullptr;
        int which = 0; // 0: cgminer, 1: firmware
        int fd = -1;
        bool connected = false;
        bool answered = false;
        bool done = false;
        // Covers the current phase only: open() sets it for connecting, onEvent() sets it anew for
        // the answer.
        qint64 deadlineMs = 0;
        qint64 startAtMs = 0; // the delayed probe starts then
        bool started = false;
    };
    // Allocated singly on the heap so that its probes keep their place in memory while active_
    // grows and shrinks; epoll and Probe::address point into it.
    struct Address {
        quint32 ip = 0;
        Probe probes[2]; // 0: cgminer, 1: firmware
    };

    // A window below 1 is raised to 1, since run() would otherwise never begin an address and
    // never end.
    ReferenceScanner(quint32 first, qint64 count, int window)
        : first_(first), count_(count), window_(std::max(1, window)) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    }
    ~ReferenceScanner() { ::close(epoll_); }

    qint64 nowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0_)
            .count();
    }

    ReferenceScan run() {
        t0_ = std::chrono::steady_clock::now();
        std::vector<epoll_event> events(4096);
        while (next_ < count_ || !active_.empty()) {
            while (next_ < count_ && static_cast<int>(active_.size()) < window_)
                begin(first_ + static_cast<quint32>(next_++));
            const qint64 now = nowMs();
            // Sleep until the nearest deadline or delayed start, at most 1 s. Just after an
            // address begins, its cgminer deadline is 5,000 ms away but its firmware start only
            // 300 ms, so the wait is about 300 ms.
            qint64 wake = now + 1'000;
            for (Address* address : active_) {
                for (auto& probe : address->probes) {
                    if (!probe.done)
                        wake = std::min(wake, probe.started ? probe.deadlineMs : probe.startAtMs);
                }
            }
            // The wait is clamped at 0 because a negative timeout would make epoll_wait block
            // without limit.
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                       static_cast<int>(std::max<qint64>(0, wake - now)));
            for (int i = 0; i < n; ++i) {
                auto* probe = static_cast<Probe*>(events[static_cast<std::size_t>(i)].data.ptr);
                onEvent(*probe, events[static_cast<std::size_t>(i)].events);
            }
            sweep();
        }
        result_.wallMs = double(nowMs());
        return result_;
    }

    void begin(quint32 ip) {
        auto* address = new Address;
        address->ip = ip;
        for (int which = 0; which < 2; ++which) {
            address->probes[which].address = address;
            address->probes[which].which = which;
        }
        active_.push_back(address);
        open(*address, 0);
        address->probes[1].startAtMs = nowMs() + staggerMs;
    }

    void open(Address& address, int which) {
        Probe& probe = address.probes[which];
        probe.started = true;
        probe.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(which == 0 ? 4028 : 80);
        to.sin_addr.s_addr = htonl(address.ip);
        probe.deadlineMs = nowMs() + (which == 0 ? cgminerConnectMs : firmwareConnectMs);
        ++sockets_;
        result_.peakSockets = std::max(result_.peakSockets, sockets_);
        // A non-blocking connect normally reports EINPROGRESS; its outcome arrives later as an
        // event. An immediate success takes the same path, as the socket is then writable at once.
        const int rc = ::connect(probe.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (rc != 0 && errno != EINPROGRESS) {
            finish(probe);
            return;
        }
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        event.data.ptr = &probe;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, probe.fd, &event);
    }

    void onEvent(Probe& probe, quint32 events) {
        if (probe.done)
            return;
        if (!probe.connected) {
            // Writability alone does not prove that the connect succeeded; SO_ERROR holds its real
            // outcome.
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0 || (events & (EPOLLERR | EPOLLHUP))) {
                finish(probe);
                return;
            }
            probe.connected = true;
            const Address* address = probe.address;
            const bool firmware = probe.which == 1;
            QByteArray request;
            if (firmware) {
                in_addr host{htonl(address->ip)};
                request = QByteArrayLiteral("GET /api/v1/info HTTP/1.1\r\nHost: ") + inet_ntoa(host) +
                          QByteArrayLiteral("\r\nConnection: close\r\n\r\n");
            } else {
                request = QByteArrayLiteral("{\"command\":\"stats\"}");
            }
            [[maybe_unused]] auto sent =
                ::send(probe.fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
            probe.deadlineMs = nowMs() + (firmware ? firmwareReceiveMs : cgminerReceiveMs);
            epoll_event event{};
            // EPOLLOUT is dropped here: the set is level-triggered, so a writable socket would
            // otherwise wake the loop again and again. Data that has already arrived is still
            // reported by the next wait.
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.ptr = &probe;
            ::epoll_ctl(epoll_, EPOLL_CTL_MOD, probe.fd, &event);
            return;
        }
        char buffer[16384];
        // Reads until the socket is empty and throws the bytes away; a single byte is enough to
        // count as answered.
        for (;;) {
            const auto got = ::recv(probe.fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                probe.answered = true;
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                finish(probe); // the device closed: the answer is complete
            return;
        }
    }

    void finish(Probe& probe) {
        if (probe.done)
            return;
        // Set before the close so that a later event or sweep() leaves this probe alone. Closing
        // the descriptor also takes it out of the epoll set, so no explicit removal is needed.
        probe.done = true;
        if (probe.fd >= 0) {
            ::close(probe.fd);
            probe.fd = -1;
            --sockets_;
        }
        // Taken when the exchange ends, not at the first byte: a peer that answers but keeps the
        // connection open is recorded at its receive deadline.
        if (probe.answered && result_.firstAnswerMs < 0)
            result_.firstAnswerMs = double(nowMs());
    }

    // Time-outs, delayed starts and finished addresses.
    void sweep() {
        const qint64 now = nowMs();
        for (auto it = active_.begin(); it != active_.end();) {
            Address* address = *it;
            for (int which = 0; which < 2; ++which) {
                Probe& probe = address->probes[which];
                if (!probe.started && now >= probe.startAtMs)
                    open(*address, which);
                else if (probe.started && !probe.done && now >= probe.deadlineMs)
                    finish(probe);
            }
            // Counted once per address, so one that answers both requests adds 1, not 2. Both
            // probes being done means both sockets are closed, and no further event can point into
            // the deleted memory.
            if (address->probes[0].done && address->probes[1].done) {
                result_.answered += (address->probes[0].answered || address->probes[1].answered) ? 1 : 0;
                delete address;
                it = active_.erase(it);
            } else {
                ++it;
            }
        }
    }

    quint32 first_;
    qint64 count_;
    int window_;
    int epoll_ = -1;
    // Offset from first_ of the next address to begin.
    qint64 next_ = 0;
    int sockets_ = 0;
    std::chrono::steady_clock::time_point t0_;
    // Owns its addresses; run() returns only once it is empty, so the destructor has just the
    // epoll descriptor to close.
    std::vector<Address*> active_;
    ReferenceScan result_;
};

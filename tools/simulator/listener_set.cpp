/*
 * Opens non-blocking IPv4 listeners, registers each in one epoll set and passes accepted
 * connections to the callback given for that listener. When the epoll descriptor becomes readable,
 * onReady() asks which listeners have clients and accepts from them in turn. handlers_ maps a
 * descriptor to its callback and is also the list of open listeners: an entry is added last in
 * listen() and removed in close().
 */
#include "listener_set.h"

#include "address.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {
constexpr int kBacklog = 512;
constexpr int kAcceptsPerWake = 64; // per listener, so one busy miner cannot starve the others
} // namespace

ListenerSet::ListenerSet(QObject* parent) : QObject(parent) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0)
        return;
    notifier_ = new QSocketNotifier(epollFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ListenerSet::onReady);
}

ListenerSet::~ListenerSet() {
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it)
        ::close(it.key());
    // The notifier goes before the descriptor it watches is closed.
    delete notifier_;
    if (epollFd_ >= 0)
        ::close(epollFd_);
}

int ListenerSet::listen(quint32 ip, quint16 port, AcceptHandler onAccept, QString* error, bool* inUse) {
    *inUse = false;
    const auto failWith = [&](int fd, const char* what) {
        // errno is saved first, because building the message or closing fd may overwrite it.
        const int err = errno;
        *inUse = err == EADDRINUSE;
        *error = QStringLiteral("cannot listen on %1:%2: %3 (%4)")
                     .arg(ipv4ToString(ip))
                     .arg(port)
                     .arg(QString::fromLocal8Bit(std::strerror(err)), QLatin1String(what));
        if (fd >= 0)
            ::close(fd);
        return -1;
    };
    if (epollFd_ < 0)
        return failWith(-1, "epoll_create1");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failWith(-1, "socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one); // no SO_REUSEPORT: a clash must fail
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(ip);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return failWith(fd, "bind");
    if (::listen(fd, kBacklog) != 0)
        return failWith(fd, "listen");
    epoll_event ev{};
    // Without EPOLLET the listener is reported again while clients wait, so those left over after
    // 64 accepts or a pause are picked up later.
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0)
        return failWith(fd, "epoll_ctl");
    handlers_.insert(fd, std::move(onAccept));
    return fd;
}

void ListenerSet::close(int fd) {
    if (fd < 0 || !handlers_.contains(fd))
        return;
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    handlers_.remove(fd);
}

void ListenerSet::pause() {
    // Out of descriptors: accepting again at once would spin. Breathe, then try again.
    notifier_->setEnabled(false);
    QTimer::singleShot(100, this, [this] { notifier_->setEnabled(true); });
}

void ListenerSet::onReady() {
    epoll_event events[256];
    // A timeout of 0 keeps this from blocking the event loop; an error gives -1 and skips the
    // loop.
    const int n = ::epoll_wait(epollFd_, events, 256, 0);
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        for (int k = 0; k < kAcceptsPerWake; ++k) {
            // Looked up afresh for each accept, since a handler may add or remove listeners and so
            // invalidate the iterator.
            const auto it = handlers_.constFind(fd);
            if (it == handlers_.constEnd())
                break; // closed by an earlier handler in this round
            const int conn = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (conn < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    pause();
                    return;
                }
                break; // EAGAIN: nothing more waiting; other errors concern that one client only
            }
            const AcceptHandler handler = it.value(); // a copy: the handler may close this listener
            // conn is not closed here, so the handler is responsible for it from this call on.
            handler(conn);
        }
    }
}

} // namespace sim

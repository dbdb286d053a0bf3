// Part of the platform seam: connections on Linux's sockets, driven by the worker's epoll
// dispatcher.
#include "core/util/platform_connection.h"

#include "core/util/platform_event_dispatcher.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// QTcpSocket's texts (its socket engine's, in the same translation context).
QString engineText(const char* text) {
    return QCoreApplication::translate("QNativeSocketEngine", text);
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

class EpollConnection final : public NativeConnection, public EpollEventDispatcher::DescriptorWatcher {
public:
    EpollConnection(EpollEventDispatcher& dispatcher, int fd, ConnectionListener& listener)
        : dispatcher_(dispatcher), fd_(fd), listener_(listener) {}

    ~EpollConnection() override { close(); }

    // Connect's own answer: 0 (connected at once, as on loopback), EINPROGRESS, or a failure. Either
    // way the outcome is told from the loop: the kernel reports a connected socket writable, and a
    // socket whose connect failed as hung up.
    void started(int connectErrno) {
        const bool going = connectErrno == EINPROGRESS || connectErrno == EALREADY || connectErrno == EINTR;
        connectErrno_ = going ? 0 : connectErrno;
    }

    qint64 write(QByteArrayView bytes) override {
        if (fd_ < 0 || error_ != QAbstractSocket::UnknownSocketError)
            return -1;
        if (!pending_.isEmpty()) {
            pending_.append(bytes);
            return bytes.size();
        }
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(fd_, bytes.data() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n >= 0) {
                sent += n;
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pending_ = bytes.sliced(sent).toByteArray();
                return bytes.size();
            }
            writeFailed(errno);
            return -1;
        }
        return bytes.size();
    }

    qint64 bytesToWrite() const override { return pending_.size(); }

    ExchangeRead read(QByteArray& into, qsizetype limit) override {
        if (fd_ < 0 || !connected_ || error_ != QAbstractSocket::UnknownSocketError)
            return ExchangeRead::closed;
        char chunk[8192];
        while (into.size() <= limit) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                into.append(chunk, n);
                // The peer's end had come (epoll said so) and this took all there was: the next
                // read could only tell the end, so it is not made.
                if ((seen_ & EPOLLRDHUP) && std::size_t(n) < sizeof chunk) {
                    setError(QAbstractSocket::RemoteHostClosedError,
                             engineText("The remote host closed the connection"));
                    return ExchangeRead::closed;
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // End of stream, or the peer's reset, which Qt reports as its close too.
            if (n == 0 || errno == ECONNRESET) {
                setError(QAbstractSocket::RemoteHostClosedError,
                         engineText("The remote host closed the connection"));
            } else if (errno == ETIMEDOUT) {
                setError(QAbstractSocket::SocketTimeoutError, systemText(errno));
            } else {
                setError(QAbstractSocket::NetworkError, systemText(errno));
            }
            return ExchangeRead::closed;
        }
        return ExchangeRead::open;
    }

    QAbstractSocket::SocketError error() const override { return error_; }
    QString errorString() const override { return errorString_; }

    void close() override {
        if (fd_ < 0)
            return;
        dispatcher_.unwatchDescriptor(fd_);
        ::close(fd_);
        fd_ = -1;
    }

    void descriptorReady(std::uint32_t events) override {
        seen_ |= events & EPOLLRDHUP;
        if (!connected_) {
            int error = connectErrno_;
            // Writable without an error or hang-up, the connection is made (a failed one reports
            // EPOLLERR): its error need not be asked.
            const bool made = error == 0 && (events & EPOLLOUT) && !(events & (EPOLLERR | EPOLLHUP));
            if (!made && error == 0) {
                socklen_t size = sizeof error;
                if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
            }
            if (error == 0 && !(events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
                return;
            if (error == 0 && (events & (EPOLLERR | EPOLLHUP)) && !(events & EPOLLOUT))
                error = ECONNREFUSED;
            if (error != 0)
                return connectFailed(error);
            connected_ = true;
            listener_.connectionEstablished();
            if (fd_ < 0)
                return;
        }
        if ((events & EPOLLOUT) && !pending_.isEmpty()) {
            QByteArray rest = std::move(pending_);
            pending_.clear();
            if (write(rest) < 0)
                return listener_.connectionFailed(error_);
            if (fd_ < 0)
                return;
            if (pending_.isEmpty())
                listener_.connectionWritten();
            if (fd_ < 0)
                return;
        }
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            listener_.connectionReadable();
    }

private:
    void setError(QAbstractSocket::SocketError error, QString text) {
        error_ = error;
        errorString_ = std::move(text);
    }

    // As QTcpSocket words a connect that failed.
    void connectFailed(int error) {
        switch (error) {
        case ECONNREFUSED:
        case EINVAL:
            setError(QAbstractSocket::ConnectionRefusedError, engineText("Connection refused"));
            break;
        case ETIMEDOUT:
            setError(QAbstractSocket::NetworkError, engineText("Connection timed out"));
            break;
        case EHOSTUNREACH:
            setError(QAbstractSocket::NetworkError, engineText("Host unreachable"));
            break;
        case ENETUNREACH:
            setError(QAbstractSocket::NetworkError, engineText("Network unreachable"));
            break;
        case EADDRINUSE:
        case EADDRNOTAVAIL:
            setError(QAbstractSocket::NetworkError, engineText("The bound address is already in use"));
            break;
        case EACCES:
        case EPERM:
            setError(QAbstractSocket::SocketAccessError, engineText("Permission denied"));
            break;
        default:
            setError(QAbstractSocket::ConnectionRefusedError,
                     QCoreApplication::translate("QAbstractSocket", "Connection refused"));
            break;
        }
        close();
        listener_.connectionFailed(error_);
    }

    void writeFailed(int error) {
        if (error == EPIPE || error == ECONNRESET)
            setError(QAbstractSocket::RemoteHostClosedError,
                     engineText("The remote host closed the connection"));
        else
            setError(QAbstractSocket::NetworkError, engineText("Unable to write"));
    }

    EpollEventDispatcher& dispatcher_;
    int fd_;
    ConnectionListener& listener_;
    int connectErrno_ = 0;
    bool connected_ = false;
    std::uint32_t seen_ = 0; // EPOLLRDHUP once epoll has reported the peer's end
    QByteArray pending_;
    QAbstractSocket::SocketError error_ = QAbstractSocket::UnknownSocketError;
    QString errorString_;
};

} // namespace

std::unique_ptr<NativeConnection> connectNative(quint32 ipv4, quint16 port, ConnectionListener& listener) {
    EpollEventDispatcher* dispatcher = EpollEventDispatcher::ofCurrentThread();
    if (!dispatcher)
        return nullptr;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return nullptr; // out of descriptors: QTcpSocket reports it in its words
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ipv4);
    // Interrupted, a non-blocking connect goes on in the kernel (asking again would say EALREADY).
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    auto connection = std::make_unique<EpollConnection>(*dispatcher, fd, listener);
    connection->started(result == 0 ? 0 : errno);
    // Watched after the connect: the kernel then reports a connect already done (or failed) at
    // once, and one still going when it ends.
    if (!dispatcher->watchDescriptor(fd, connection.get()))
        return nullptr; // closed by the connection
    return connection;
}

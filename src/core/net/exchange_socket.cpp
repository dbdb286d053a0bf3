#include "core/net/exchange_socket.h"

#include <QTcpSocket>

ExchangeSocket::ExchangeSocket(ConnectionListener& owner) : owner_(owner) {}

ExchangeSocket::~ExchangeSocket() {
    abort();
}

void ExchangeSocket::connectToHost(const QHostAddress& address, quint16 port) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        native_ = connectNative(address.toIPv4Address(), port, owner_);
        if (native_)
            return;
    }
    openQtSocket();
    qt_->connectToHost(address, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
}

void ExchangeSocket::connectToHost(const QString& host, quint16 port) {
    if (QHostAddress address; address.setAddress(host))
        return connectToHost(address, port);
    openQtSocket();
    qt_->connectToHost(host, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
}

void ExchangeSocket::openQtSocket() {
    qt_ = std::make_unique<QTcpSocket>();
    QTcpSocket* socket = qt_.get();
    ConnectionListener* owner = &owner_;
    QObject::connect(socket, &QTcpSocket::connected, socket, [owner] { owner->connectionEstablished(); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [owner, socket] {
        if (socket->bytesToWrite() == 0)
            owner->connectionWritten();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [owner] { owner->connectionReadable(); });
    // The peer's close is read as such (read() says closed, error() says which).
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [owner](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            owner->connectionReadable();
        else
            owner->connectionFailed(error);
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [owner] { owner->connectionReadable(); });
}

qint64 ExchangeSocket::write(QByteArrayView bytes) {
    if (native_)
        return native_->write(bytes);
    if (!qt_)
        return -1;
    return qt_->write(bytes.data(), bytes.size());
}

qint64 ExchangeSocket::bytesToWrite() const {
    if (native_)
        return native_->bytesToWrite();
    return qt_ ? qt_->bytesToWrite() : 0;
}

ExchangeRead ExchangeSocket::read(QByteArray& into, qsizetype limit) {
    if (native_)
        return native_->read(into, limit);
    if (!qt_ || qt_->state() != QAbstractSocket::ConnectedState)
        return ExchangeRead::closed;
    char chunk[8192];
    while (into.size() <= limit) {
        // 0: nothing more for now; -1: end of stream or an error (the socket is then unconnected).
        const qint64 got = qt_->read(chunk, sizeof chunk);
        if (got < 0)
            return ExchangeRead::closed;
        if (got == 0)
            break;
        into.append(chunk, got);
    }
    return ExchangeRead::open;
}

QAbstractSocket::SocketError ExchangeSocket::error() const {
    if (native_)
        return native_->error();
    return qt_ ? qt_->error() : QAbstractSocket::UnknownSocketError;
}

QString ExchangeSocket::errorString() const {
    if (native_)
        return native_->errorString();
    return qt_ ? qt_->errorString() : QString();
}

void ExchangeSocket::abort() {
    if (native_)
        native_->close();
    if (qt_) {
        // Whatever the socket says while it closes is no longer the owner's business.
        QObject::disconnect(qt_.get(), nullptr, nullptr, nullptr);
        qt_->abort();
    }
}

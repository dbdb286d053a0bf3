#pragma once

// The connection of one short exchange with a miner (a request, one answer, closed). On a worker
// thread of Linux it is the system's own socket, driven by the worker's epoll dispatcher
// (core/util/platform_connection.h); elsewhere (another thread's loop, a host name, Windows) a
// QTcpSocket. Both tell their owner the same events with the same error codes and texts.
//
// The QTcpSocket is opened unbuffered. A buffered one keeps a 32 KiB write block and a 16 KiB read
// block for as long as it lives; with thousands of exchanges in flight that was most of the
// process's memory. Unbuffered, a write goes straight to the kernel and a read straight into the
// caller's buffer, as Qt's own HTTP client does; the peer's close is then told by a read.

#include "core/util/platform_connection.h"

#include <QByteArray>
#include <QHostAddress>

#include <memory>

class QTcpSocket;

class ExchangeSocket {
public:
    // `owner` is told what happens (see ConnectionListener) and must outlive the socket.
    explicit ExchangeSocket(ConnectionListener& owner);
    ~ExchangeSocket();
    ExchangeSocket(const ExchangeSocket&) = delete;
    ExchangeSocket& operator=(const ExchangeSocket&) = delete;

    // Once per socket. A host name is looked up first (only through QTcpSocket).
    void connectToHost(const QHostAddress& address, quint16 port);
    void connectToHost(const QString& host, quint16 port);

    // See NativeConnection.
    qint64 write(QByteArrayView bytes);
    qint64 bytesToWrite() const;
    ExchangeRead read(QByteArray& into, qsizetype limit);
    QAbstractSocket::SocketError error() const;
    QString errorString() const;

    // Ends the connection at once; the owner is told nothing after it.
    void abort();

private:
    void openQtSocket();

    ConnectionListener& owner_;
    std::unique_ptr<NativeConnection> native_;
    std::unique_ptr<QTcpSocket> qt_;
};

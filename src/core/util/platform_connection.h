#pragma once

// Part of the platform seam: one short TCP connection to a miner (connect, a request, the answer,
// closed) on the system's own sockets, where the calling thread's loop can drive them directly
// (a worker thread on Linux's epoll dispatcher). A QTcpSocket costs about 25 system calls and a
// dozen allocations per exchange (its notifiers switched on and off, the peer's and own address
// read back, options set); at 10,000 miners every five seconds that was most of the workers' time.
// Here: socket, connect, one registration, the result of the connect, write, read, close.
//
// Errors are reported with Qt's socket error codes and the texts QTcpSocket gives for them, so
// what an operator reads does not depend on which road an exchange took.

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>

#include <memory>

enum class ExchangeRead {
    open,  // all there was is read; more may come
    closed // the peer closed the connection or it failed: the connection's error() tells which
};

// What a connection tells its owner. Called from the thread's event loop, never from inside a
// call of the owner's; the owner may close the connection from any of them, but must not destroy
// it there (deleteLater, or destroy it after the call returns).
class ConnectionListener {
public:
    virtual void connectionEstablished() = 0;
    // Bytes arrived, the peer closed or the connection broke: read() tells which.
    virtual void connectionReadable() = 0;
    // Everything written has left (only after a write() that the kernel could not take at once).
    virtual void connectionWritten() = 0;
    // The connection could not be made, or a pending write failed.
    virtual void connectionFailed(QAbstractSocket::SocketError error) = 0;

protected:
    ~ConnectionListener() = default;
};

class NativeConnection {
public:
    virtual ~NativeConnection() = default; // closes the connection if still open

    // Bytes handed over (all of them; what the kernel could not take yet is kept and sent as the
    // peer reads), or -1 when the connection failed: error() tells why.
    virtual qint64 write(QByteArrayView bytes) = 0;
    virtual qint64 bytesToWrite() const = 0;
    // Appends what the kernel holds to `into`, stopping once `into` passes `limit` bytes.
    virtual ExchangeRead read(QByteArray& into, qsizetype limit) = 0;
    virtual QAbstractSocket::SocketError error() const = 0;
    virtual QString errorString() const = 0;
    // Closes at once; nothing is told after it.
    virtual void close() = 0;
};

// Starts connecting to `ipv4` (host order) at `port`; the outcome comes to `listener`, even when it
// is known at once. nullptr when the calling thread cannot drive such connections (its loop is
// Qt's, or the system is Windows): the caller then uses a QTcpSocket.
std::unique_ptr<NativeConnection> connectNative(quint32 ipv4, quint16 port, ConnectionListener& listener);

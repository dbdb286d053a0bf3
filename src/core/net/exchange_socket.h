#pragma once

// The sockets of the many short exchanges with miners (a request, one answer, closed) are opened
// unbuffered. A buffered QTcpSocket keeps a 32 KiB write block and a 16 KiB read block for as long
// as it lives; with thousands of exchanges in flight that was most of the process's memory.
// Unbuffered, a write goes straight to the kernel and a read straight into the caller's buffer, as
// Qt's own HTTP client does. The price: such a socket tells the peer's close only to a read, not by
// `disconnected`, so readers use readExchangeSocket below.

#include <QByteArray>
#include <QIODevice>

class QTcpSocket;

inline constexpr QIODevice::OpenMode exchangeSocketMode = QIODevice::ReadWrite | QIODevice::Unbuffered;

enum class ExchangeRead {
    open,  // all there was is read; more may come
    closed // the peer closed the connection or it failed: socket.error() tells which
};

// Appends to `into` what the kernel holds for `socket`, stopping once `into` passes `limit` bytes.
ExchangeRead readExchangeSocket(QTcpSocket& socket, QByteArray& into, qsizetype limit);

#include "core/net/exchange_socket.h"

#include <QTcpSocket>

ExchangeRead readExchangeSocket(QTcpSocket& socket, QByteArray& into, qsizetype limit) {
    if (socket.state() != QAbstractSocket::ConnectedState)
        return ExchangeRead::closed;
    char chunk[8192];
    while (into.size() <= limit) {
        // 0: nothing more for now; -1: end of stream or an error (the socket is then unconnected).
        const qint64 got = socket.read(chunk, sizeof chunk);
        if (got < 0)
            return ExchangeRead::closed;
        if (got == 0)
            break;
        into.append(chunk, got);
    }
    return ExchangeRead::open;
}

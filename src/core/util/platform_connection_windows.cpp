// Part of the platform seam: on Windows the workers keep Qt's event dispatcher, and exchanges use
// QTcpSocket.
#include "core/util/platform_connection.h"

std::unique_ptr<NativeConnection> connectNative(quint32, quint16, ConnectionListener&) {
    return nullptr;
}

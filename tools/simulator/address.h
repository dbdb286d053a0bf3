#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace sim {

// IPv4 addresses are held as host-order integers: ranges are then plain arithmetic.
std::optional<quint32> parseIpv4(QStringView text);
QString ipv4ToString(quint32 address);
inline bool isLoopback(quint32 address) {
    return (address >> 24) == 127;
}

struct AddressRange {
    quint32 first = 0;
    quint32 last = 0;
    quint64 size() const { return quint64(last) - first + 1; }
};

// Accepts "A.B.C.D", "A.B.C.D-E.F.G.H" and "A.B.C.D/N". Every address must lie in 127.0.0.0/8:
// the simulator never listens anywhere else.
std::optional<AddressRange> parseAddressRange(QStringView text, QString* error);

} // namespace sim

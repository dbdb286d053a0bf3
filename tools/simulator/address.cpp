/*
 * Converts between dotted IPv4 text and host-order integers, and turns a single address, a dash
 * range or a prefix into an inclusive first/last pair. Each written address goes through the same
 * strict parser, and all three forms meet one loopback check at the end. Failures come back as
 * nullopt, and the range parser also fills in an error text.
 */
#include "address.h"

#include <QStringList>

namespace sim {

std::optional<quint32> parseIpv4(QStringView text) {
    const auto parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const auto part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        for (const QChar c : part)
            if (c < u'0' || c > u'9')
                return std::nullopt;
        // At most three digits get this far, so the conversion cannot overflow: the largest value
        // is 999, which the next check rejects.
        const uint octet = part.toUInt();
        // A leading zero is refused, so "0" passes but "01" does not, and each address has one
        // accepted spelling.
        if (octet > 255 || (part.size() > 1 && part.front() == u'0'))
            return std::nullopt;
        value = (value << 8) | octet;
    }
    return value;
}

QString ipv4ToString(quint32 address) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xff)
        .arg((address >> 8) & 0xff)
        .arg(address & 0xff);
}

std::optional<AddressRange> parseAddressRange(QStringView text, QString* error) {
    const QStringView trimmed = text.trimmed();
    AddressRange range;
    if (const auto slash = trimmed.indexOf(u'/'); slash >= 0) {
        const auto base = parseIpv4(trimmed.left(slash));
        bool ok = false;
        const int bits = trimmed.mid(slash + 1).toInt(&ok);
        if (!base || !ok || bits < 8 || bits > 32) {
            *error =
                QStringLiteral("invalid range '%1' (expected A.B.C.D/N with N from 8 to 32)").arg(trimmed);
            return std::nullopt;
        }
        const quint32 mask = bits == 32 ? 0xffffffffu : ~(0xffffffffu >> bits);
        range.first = *base & mask;
        range.last = range.first | ~mask;
    } else if (const auto dash = trimmed.indexOf(u'-'); dash >= 0) {
        const auto first = parseIpv4(trimmed.left(dash).trimmed());
        const auto last = parseIpv4(trimmed.mid(dash + 1).trimmed());
        if (!first || !last || *last < *first) {
            *error =
                QStringLiteral("invalid range '%1' (expected A.B.C.D-E.F.G.H, first <= last)").arg(trimmed);
            return std::nullopt;
        }
        range = {*first, *last};
    } else {
        const auto single = parseIpv4(trimmed);
        if (!single) {
            *error = QStringLiteral("invalid address '%1'").arg(trimmed);
            return std::nullopt;
        }
        range = {*single, *single};
    }
    if (!isLoopback(range.first) || !isLoopback(range.last)) {
        *error = QStringLiteral("refusing range '%1': only loopback addresses 127.x.y.z may be simulated")
                     .arg(trimmed);
        return std::nullopt;
    }
    return range;
}

} // namespace sim

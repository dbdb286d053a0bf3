#include "core/net/miner_ip.h"

#include "core/util/app_exception.h"

#include <QRegularExpression>
#include <QStringList>

std::optional<quint32> MinerIp::parseStrict(QStringView text) {
    quint32 code = 0;
    int parts = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (true) {
        // one number: 1 to 3 digits, no leading zero unless it is "0"
        qsizetype start = i;
        quint32 value = 0;
        // Up to four digits are read, one more than allowed, so "1234" is seen as too long while
        // value stays at most 9999 and cannot overflow.
        while (i < n && text[i] >= u'0' && text[i] <= u'9' && i - start < 4) {
            value = value * 10 + (text[i].unicode() - u'0');
            ++i;
        }
        const qsizetype digits = i - start;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == u'0'))
            return std::nullopt;
        code = (code << 8) | value;
        ++parts;
        if (parts == 4)
            break;
        if (i >= n || text[i] != u'.')
            return std::nullopt;
        ++i;
    }
    // The loop stops after the fourth number, so whatever follows it, as in "10.0.0.5.1", is
    // caught here.
    if (i != n)
        return std::nullopt;
    return code;
}

MinerIp::MinerIp(const QString& text) {
    auto code = parseStrict(text);
    if (!code)
        throw InvalidArgumentException(QStringLiteral("Invalid internet address ") + text);
    code_ = *code;
    ip_ = text;
}

MinerIp MinerIp::fromIntCode(quint32 code) {
    QString text = QString::number((code >> 24) & 255) + u'.' + QString::number((code >> 16) & 255) + u'.' +
                   QString::number((code >> 8) & 255) + u'.' + QString::number(code & 255);
    return MinerIp(code, std::move(text));
}

qint64 ipToInt(QStringView text) {
    qint64 result = 0;
    int index = 0;
    // Nothing is checked here: a piece that is not a number adds 0, and pieces after the fourth
    // are ignored.
    for (auto piece : text.split(u'.')) {
        if (index >= 4)
            break;
        static constexpr qint64 weights[] = {16777216, 65536, 256, 1};
        result += piece.toLongLong() * weights[index++];
    }
    return result;
}

MinerIp IpSequence::first() const {
    if (empty_)
        throw StateException(QStringLiteral("No element"));
    return MinerIp::fromIntCode(first_);
}

namespace {
constexpr int smallestPrefix = RangeIpSequence::smallestPrefix;

// "a.b.c.d/n": the network of n leading bits around the address. Host bits of the address are
// ignored, so 10.0.0.5/24 is the same network as 10.0.0.0/24.
IpSequence networkSequence(const QString& text, qsizetype slash, bool bounded) {
    static const QRegularExpression separators(QStringLiteral("[~-]"));
    const QString address = text.left(slash);
    const QString prefixText = text.mid(slash + 1);
    if (text.indexOf(u'/', slash + 1) >= 0 || address.contains(separators))
        throw AppException(QStringLiteral("Invalid IPv4 range"));
    const MinerIp base(address);
    static const QRegularExpression digits(QStringLiteral("^(0|[1-9][0-9]?)$"));
    const int prefix = digits.match(prefixText).hasMatch() ? prefixText.toInt() : -1;
    if (prefix < 0 || prefix > 32)
        throw AppException(QStringLiteral("Invalid IPv4 range"));
    if (bounded && prefix < smallestPrefix)
        throw AppException(QStringLiteral("Network /%1 is too large to scan: the largest is /%2")
                               .arg(prefix)
                               .arg(smallestPrefix));
    const quint32 hostMask = prefix == 32 ? 0u : (0xFFFFFFFFu >> prefix);
    const quint32 first = base.code() & ~hostMask;
    return IpSequence(first, first | hostMask);
}
} // namespace

IpSequence RangeIpSequence::sequence() const {
    if (const qsizetype slash = text_.indexOf(u'/'); slash >= 0)
        return networkSequence(text_, slash, true);
    IpSequence addresses = unboundedSequence();
    if (addresses.size() > maxAddresses)
        throw AppException(
            QStringLiteral("Range of %1 addresses is too large to scan: the largest is %2 (a /%3)")
                .arg(addresses.size())
                .arg(maxAddresses)
                .arg(smallestPrefix));
    return addresses;
}

bool RangeIpSequence::isTooLarge() const {
    try {
        return unboundedSequence().size() > maxAddresses;
    } catch (const AppException&) {
        return false;
    }
}

IpSequence RangeIpSequence::unboundedSequence() const {
    static const QRegularExpression separators(QStringLiteral("[~-]"));
    if (const qsizetype slash = text_.indexOf(u'/'); slash >= 0)
        return networkSequence(text_, slash, false);
    const QStringList pieces = text_.split(separators);
    if (pieces.size() == 1) {
        MinerIp single(text_);
        return IpSequence(single.code(), single.code());
    }
    if (pieces.size() != 2)
        throw AppException(QStringLiteral("Invalid IPv4 range"));
    MinerIp start(pieces[0]);
    QStringList numbers = pieces[0].split(u'.');
    const QStringList endNumbers = pieces[1].split(u'.');
    if (endNumbers.size() > 4)
        throw AppException(QStringLiteral("Invalid IPv4 range"));
    for (qsizetype i = 0; i < endNumbers.size(); ++i)
        numbers[4 - endNumbers.size() + i] = endNumbers[i];
    MinerIp end(numbers.join(u'.'));
    return IpSequence(start.code(), end.code());
}

bool isPrivateSequence(const IpSequence& addresses) {
    struct Block {
        quint32 network;
        int prefix;
    };
    static constexpr Block blocks[] = {
        {10u << 24, 8},
        {(172u << 24) | (16u << 16), 12},
        {(192u << 24) | (168u << 16), 16},
        {(100u << 24) | (64u << 16), 10},
        {127u << 24, 8},
    };
    if (addresses.isEmpty())
        return false;
    for (const Block& block : blocks) {
        const quint32 last = block.network | (0xFFFFFFFFu >> block.prefix);
        if (addresses.firstCode() >= block.network && addresses.lastCode() <= last)
            return true;
    }
    return false;
}

QString privateBlocksText() {
    return QStringLiteral("10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 100.64.0.0/10 and 127.0.0.0/8");
}

bool isPublicRange(const QString& text) {
    try {
        const IpSequence addresses = parseRangeIpAddress(text).sequence();
        return !addresses.isEmpty() && !isPrivateSequence(addresses);
    } catch (const AppException&) {
        return false;
    }
}

RangeIpSequence parseRangeIpAddress(const QString& text) {
    return RangeIpSequence(text);
}

std::optional<QString> rangeError(const QString& text) {
    try {
        parseRangeIpAddress(text).first();
        return std::nullopt;
    } catch (const AppException& e) {
        return e.message();
    }
}

bool isValidRange(const QString& text) {
    return !rangeError(text).has_value();
}

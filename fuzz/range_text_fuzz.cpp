// Range texts as the operator types them: "10.0.0.1", "10.0.0.0-255", "10.0.0.0~10.0.1.255".
// Parsing must fail only with the program's own exceptions, agree with isValidRange and
// rangeError, and a valid range must walk ascending inside its bounds with as many addresses as
// size() says (only a bounded number are walked; the rest is checked through at()).

#include "fuzz_check.h"

#include "core/net/miner_ip.h"
#include "core/util/app_exception.h"

#include <QRegularExpression>

namespace {
constexpr quint64 maxWalked = 512;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzzText(data, size);
    const bool valid = isValidRange(text);
    const std::optional<QString> error = rangeError(text);
    FUZZ_CHECK(valid == !error.has_value(), "isValidRange and rangeError disagree");

    const RangeIpSequence range = parseRangeIpAddress(text);
    IpSequence sequence;
    try {
        sequence = range.sequence();
    } catch (const AppException& e) {
        FUZZ_CHECK(!valid, "a valid range failed to parse");
        FUZZ_CHECK(e.message() == *error, "the parse failure differs from rangeError");
        return 0;
    }
    // A text that parses but holds no address is not a valid range.
    FUZZ_CHECK(valid == !sequence.isEmpty(), "validity does not match a non-empty sequence");
    if (sequence.isEmpty()) {
        FUZZ_CHECK(sequence.size() == 0 && sequence.begin() == sequence.end(),
                   "an empty range yields addresses");
        return 0;
    }

    const quint32 first = sequence.firstCode();
    const quint32 last = sequence.lastCode();
    FUZZ_CHECK(first <= last, "bounds out of order");
    FUZZ_CHECK(sequence.size() == quint64(last) - first + 1, "size() does not match the bounds");
    FUZZ_CHECK(range.first().code() == first, "first() is not the first code");
    FUZZ_CHECK(MinerIp(range.first().ip()).code() == first, "the first address text does not read back");

    // The start of the range text is the first address exactly as typed; a network starts at the
    // address with its host bits cleared and holds a power of two.
    const qsizetype separator = text.indexOf(QRegularExpression(QStringLiteral("[~-]")));
    const qsizetype slash = text.indexOf(u'/');
    if (slash >= 0) {
        const quint64 size = sequence.size();
        FUZZ_CHECK(separator < 0, "a network mixed with a range parsed");
        FUZZ_CHECK(size <= (quint64(1) << 24) && (size & (size - 1)) == 0, "a network of a wrong size");
        FUZZ_CHECK((MinerIp(text.left(slash)).code() & ~quint32(size - 1)) == first,
                   "the network does not start at its address's network");
    } else if (separator >= 0)
        FUZZ_CHECK(MinerIp(text.left(separator)).code() == first,
                   "the range does not start at its first address");
    else
        FUZZ_CHECK(sequence.size() == 1, "a single address gave more than one");

    quint64 walked = 0;
    std::optional<quint32> previous;
    for (auto it = sequence.begin(); it != sequence.end() && walked < maxWalked; ++it, ++walked) {
        const MinerIp ip = *it;
        FUZZ_CHECK(ip.code() >= first && ip.code() <= last, "an address outside the range");
        FUZZ_CHECK(!previous || ip.code() == *previous + 1, "addresses not ascending one by one");
        FUZZ_CHECK(MinerIp(ip.ip()) == ip, "an address text does not read back to the same address");
        FUZZ_CHECK(ip == sequence.at(walked), "iteration and at() disagree");
        previous = ip.code();
    }
    FUZZ_CHECK(walked == std::min<quint64>(sequence.size(), maxWalked), "the walk ended early");
    if (sequence.size() <= maxWalked)
        FUZZ_CHECK(previous == last, "the walk did not end at the last address");
    FUZZ_CHECK(sequence.at(sequence.size() - 1).code() == last, "at(size() - 1) is not the last address");
    return 0;
}

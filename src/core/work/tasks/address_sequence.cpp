/*
 * Joins address ranges into one indexed sequence. The constructor and both factories go through
 * append(), which keeps ranges_, ends_ and total_ in step.
 */
#include "core/work/tasks/address_sequence.h"

#include "core/util/app_exception.h"

#include <algorithm>

AddressSequence::AddressSequence(QList<IpSequence> ranges) {
    for (const auto& range : ranges)
        append(range);
}

AddressSequence AddressSequence::fromRangeTexts(const QStringList& rangeTexts) {
    AddressSequence out;
    for (const auto& text : rangeTexts)
        out.append(parseRangeIpAddress(text).sequence());
    return out;
}

AddressSequence AddressSequence::fromAddresses(const QStringList& addresses) {
    AddressSequence out;
    for (const auto& text : addresses) {
        const MinerIp ip(text);
        // A single address becomes a range that starts and ends at the same code.
        out.append(IpSequence(ip.code(), ip.code()));
    }
    return out;
}

void AddressSequence::append(const IpSequence& range) {
    // Skipping empty ranges keeps the running totals strictly rising.
    if (range.isEmpty())
        return;
    ranges_.append(range);
    total_ += range.size();
    ends_.push_back(total_);
}

MinerIp AddressSequence::at(quint64 i) const {
    if (i >= total_)
        throw StateException(QStringLiteral("No element"));
    // Finds the first total above i. Ranges of 3 and 2 addresses give totals 3 and 5; i = 3
    // selects range 1, offset 0.
    const auto it = std::upper_bound(ends_.begin(), ends_.end(), i);
    const auto k = static_cast<std::size_t>(it - ends_.begin());
    const quint64 start = k == 0 ? 0 : ends_[k - 1];
    return ranges_[static_cast<qsizetype>(k)].at(i - start);
}

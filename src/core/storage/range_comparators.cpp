/*
 * Orders range entries by range text, by description or by enabled state. Each descending order is
 * its ascending one negated, so entries that tie in one tie in the other as well.
 */
#include "core/storage/range_comparators.h"

namespace {
// Reduces a comparison result to -1, 0 or 1, which can always be negated without overflow: 7 gives
// 1 - 0 = 1, and -7 gives 0 - 1 = -1.
int signOf(int value) {
    return (value > 0) - (value < 0);
}

int ipRangeAsc(const IpRangeMap::Entry& a, const IpRangeMap::Entry& b) {
    return signOf(QString::compare(a.first, b.first, Qt::CaseSensitive));
}
int ipRangeDesc(const IpRangeMap::Entry& a, const IpRangeMap::Entry& b) {
    return -ipRangeAsc(a, b);
}
int descriptionAsc(const IpRangeMap::Entry& a, const IpRangeMap::Entry& b) {
    return signOf(QString::compare(a.second.descr, b.second.descr, Qt::CaseSensitive));
}
int descriptionDesc(const IpRangeMap::Entry& a, const IpRangeMap::Entry& b) {
    return -descriptionAsc(a, b);
}
int usageAsc(const IpRangeMap::Entry& a, const IpRangeMap::Entry& b) {
    // With a enabled and b disabled this is 1 - 0 = 1, so a goes after b.
    return (a.second.checked ? 1 : 0) - (b.second.checked ? 1 : 0);
}
int usageDesc(const IpRangeMap::Entry& a, const IpRangeMap::Entry& b) {
    return -usageAsc(a, b);
}
} // namespace

namespace RangeComparators {
const RangeComparator ipRangeAscComparator(&ipRangeAsc);
const RangeComparator ipRangeDescComparator(&ipRangeDesc);
const RangeComparator descriptionAscComparator(&descriptionAsc);
const RangeComparator descriptionDescComparator(&descriptionDesc);
const RangeComparator usageAscComparator(&usageAsc);
const RangeComparator usageDescComparator(&usageDesc);
} // namespace RangeComparators

#pragma once

#include "core/storage/ip_range_info.h"

// One ordering of the range list. Every comparator is a single shared object for the whole run,
// so the range table recognises the one in force by its address.
class RangeComparator {
public:
    using Fn = int (*)(const IpRangeMap::Entry& a, const IpRangeMap::Entry& b);
    constexpr explicit RangeComparator(Fn fn) : fn_(fn) {}
    RangeComparator(const RangeComparator&) = delete;
    RangeComparator& operator=(const RangeComparator&) = delete;

    // Negative when a goes before b, zero when equal, positive when a goes after b.
    int operator()(const IpRangeMap::Entry& a, const IpRangeMap::Entry& b) const { return fn_(a, b); }

private:
    Fn fn_;
};

namespace RangeComparators {
// Range texts in plain code-unit order (10.0.0.100 before 10.0.0.2); the default.
extern const RangeComparator ipRangeAscComparator;
extern const RangeComparator ipRangeDescComparator;
// Descriptions in code-unit order.
extern const RangeComparator descriptionAscComparator;
extern const RangeComparator descriptionDescComparator;
// Disabled ranges first.
extern const RangeComparator usageAscComparator;
// Enabled ranges first.
extern const RangeComparator usageDescComparator;
} // namespace RangeComparators

#pragma once

#include "core/storage/ip_range_info.h"
#include "core/storage/range_comparators.h"

#include <QMetaType>
#include <QStringList>

// The published state of the range list: an immutable snapshot.
struct RangeListState {
    // Every range in the order of `comparator`; the scanner table shows it and discovery reads it.
    IpRangeMap ranges;
    // The enabled ranges, in insertion order (not sorted).
    QStringList checkedRanges;
    // The ordering in force; null before one was chosen.
    const RangeComparator* comparator = nullptr;
};

Q_DECLARE_METATYPE(RangeListState)

#pragma once

#include "core/storage/ip_range_info.h"

#include <QString>

// One entry of a range list: its check box and description.
inline IpRangeInfo rangeEntry(bool checked, const QString& descr = {}) {
    return IpRangeInfo::create(checked, descr);
}

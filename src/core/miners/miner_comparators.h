#pragma once

#include "core/miners/miner_readings.h"

enum class ComparatorTypeEnum { asc, desc };

// One ordering of miners by their readings. Every comparator is a single shared object for the whole run, so
// a holder recognises the one in force by its address.
class MinerComparator {
public:
    using Fn = int (*)(const MinerReadings& a, const MinerReadings& b);
    constexpr MinerComparator(MinerFieldEnum field, ComparatorTypeEnum type, Fn fn)
        : field_(field), type_(type), fn_(fn) {}
    MinerComparator(const MinerComparator&) = delete;
    MinerComparator& operator=(const MinerComparator&) = delete;

    // Negative when a goes before b, zero when equal, positive when a goes after b.
    int operator()(const MinerReadings& a, const MinerReadings& b) const { return fn_(a, b); }
    MinerFieldEnum field() const { return field_; }
    ComparatorTypeEnum type() const { return type_; }

private:
    MinerFieldEnum field_;
    ComparatorTypeEnum type_;
    Fn fn_;
};

namespace MinerComparators {
// The orders the program names itself; every other one through comparator().
extern const MinerComparator &ipAscComparator, &ipDescComparator, &hashrateAscComparator,
    &hashrateDescComparator, &powerDescComparator, &lastAnswerAscComparator;

// The comparator of a field and direction.
const MinerComparator& comparator(MinerFieldEnum field, ComparatorTypeEnum type);
} // namespace MinerComparators

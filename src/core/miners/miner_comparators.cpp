#include "core/miners/miner_comparators.h"

#include <utility>

namespace MinerComparators {
namespace {
template <int F> int fieldAsc(const MinerReadings& a, const MinerReadings& b) {
    return MinerField::compare(static_cast<MinerFieldEnum>(F), a, b);
}
template <int F> int fieldDesc(const MinerReadings& a, const MinerReadings& b) {
    return MinerField::compare(static_cast<MinerFieldEnum>(F), b, a);
}

struct Pair {
    MinerComparator asc;
    MinerComparator desc;
};

template <int... F> struct Table {
    Pair pairs[sizeof...(F)] = {
        {{static_cast<MinerFieldEnum>(F), ComparatorTypeEnum::asc, &fieldAsc<F>},
         {static_cast<MinerFieldEnum>(F), ComparatorTypeEnum::desc, &fieldDesc<F>}}...};
};

template <int... F> constexpr Table<F...> tableOf(std::integer_sequence<int, F...>) {
    return {};
}

// Both orders of every field of the catalogue, made once for the whole run.
constexpr auto table = tableOf(std::make_integer_sequence<int, MinerField::count>());
} // namespace

const MinerComparator& ipAscComparator = table.pairs[int(MinerFieldEnum::ip)].asc;
const MinerComparator& ipDescComparator = table.pairs[int(MinerFieldEnum::ip)].desc;
const MinerComparator& hashrateAscComparator = table.pairs[int(MinerFieldEnum::hashrate)].asc;
const MinerComparator& hashrateDescComparator = table.pairs[int(MinerFieldEnum::hashrate)].desc;
const MinerComparator& powerDescComparator = table.pairs[int(MinerFieldEnum::power)].desc;
const MinerComparator& lastAnswerAscComparator = table.pairs[int(MinerFieldEnum::lastAnswer)].asc;

const MinerComparator& comparator(MinerFieldEnum field, ComparatorTypeEnum type) {
    const Pair& pair = table.pairs[static_cast<int>(field)];
    return type == ComparatorTypeEnum::asc ? pair.asc : pair.desc;
}
} // namespace MinerComparators

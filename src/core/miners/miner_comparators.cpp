/*
 * Defines an ascending and a descending ordering object for each table field, and a lookup from
 * field and direction to the object. Address and lock state have compare functions of their own;
 * the other fields share two templates that defer to the field's compareTo(). The lookup returns
 * references to these objects, so the same field and direction give the same address each time.
 */
#include "core/miners/miner_comparators.h"

namespace MinerComparators {
namespace {
int ipAsc(const MinerReadings& a, const MinerReadings& b) {
    return a.intCode < b.intCode ? -1 : (a.intCode > b.intCode ? 1 : 0);
}
int ipDesc(const MinerReadings& a, const MinerReadings& b) {
    return ipAsc(b, a);
}

// Locked miners come first; within the same lock state the address decides.
int lockAsc(const MinerReadings& a, const MinerReadings& b) {
    if (a.unlocked == b.unlocked)
        return ipAsc(a, b);
    return a.unlocked ? 1 : -1;
}
// The exact mirror of lockAsc(): unlocked miners first, and the addresses within each group run
// downwards too.
int lockDesc(const MinerReadings& a, const MinerReadings& b) {
    if (a.unlocked == b.unlocked)
        return ipDesc(a, b);
    return b.unlocked ? 1 : -1;
}

// The field is a template argument, so each instance is a plain function of the type
// MinerComparator stores.
template <MinerFieldEnum F> int fieldAsc(const MinerReadings& a, const MinerReadings& b) {
    return a[F].compareTo(b);
}
template <MinerFieldEnum F> int fieldDesc(const MinerReadings& a, const MinerReadings& b) {
    return b[F].compareTo(a);
}
} // namespace

// The name serves both as the enumerator and as the start of the object names, so it must be
// spelled as in MinerFieldEnum and match the header's extern declarations.
#define VANTORQ_FIELD_COMPARATORS(name)                                                                      \
    const MinerComparator name##AscComparator(MinerFieldEnum::name, ComparatorTypeEnum::asc,                 \
                                              &fieldAsc<MinerFieldEnum::name>);                              \
    const MinerComparator name##DescComparator(MinerFieldEnum::name, ComparatorTypeEnum::desc,               \
                                               &fieldDesc<MinerFieldEnum::name>);

const MinerComparator ipAscComparator(MinerFieldEnum::ip, ComparatorTypeEnum::asc, &ipAsc);
const MinerComparator ipDescComparator(MinerFieldEnum::ip, ComparatorTypeEnum::desc, &ipDesc);
const MinerComparator lockStateAscComparator(MinerFieldEnum::lockState, ComparatorTypeEnum::asc, &lockAsc);
const MinerComparator lockStateDescComparator(MinerFieldEnum::lockState, ComparatorTypeEnum::desc, &lockDesc);
VANTORQ_FIELD_COMPARATORS(model)
VANTORQ_FIELD_COMPARATORS(uptime)
VANTORQ_FIELD_COMPARATORS(hashrate)
VANTORQ_FIELD_COMPARATORS(platform)
VANTORQ_FIELD_COMPARATORS(installType)
VANTORQ_FIELD_COMPARATORS(firmware)
VANTORQ_FIELD_COMPARATORS(power)
VANTORQ_FIELD_COMPARATORS(chipTemp)
VANTORQ_FIELD_COMPARATORS(boardTemp)
VANTORQ_FIELD_COMPARATORS(fanSpeed)
VANTORQ_FIELD_COMPARATORS(poolUrl)
VANTORQ_FIELD_COMPARATORS(worker)
VANTORQ_FIELD_COMPARATORS(mac)
VANTORQ_FIELD_COMPARATORS(hostname)
VANTORQ_FIELD_COMPARATORS(minerState)
VANTORQ_FIELD_COMPARATORS(lastError)
VANTORQ_FIELD_COMPARATORS(lastAnswer)
#undef VANTORQ_FIELD_COMPARATORS

const MinerComparator& comparator(MinerFieldEnum field, ComparatorTypeEnum type) {
    // The field's enum value is the row index, so the rows must stand in the order of
    // MinerFieldEnum. A missing row would shift the later ones and leave null pointers at the end,
    // which the return below would dereference.
    static const MinerComparator* const table[MinerField::count][2] = {
        {&ipAscComparator, &ipDescComparator},
        {&lockStateAscComparator, &lockStateDescComparator},
        {&modelAscComparator, &modelDescComparator},
        {&uptimeAscComparator, &uptimeDescComparator},
        {&hashrateAscComparator, &hashrateDescComparator},
        {&platformAscComparator, &platformDescComparator},
        {&installTypeAscComparator, &installTypeDescComparator},
        {&firmwareAscComparator, &firmwareDescComparator},
        {&powerAscComparator, &powerDescComparator},
        {&chipTempAscComparator, &chipTempDescComparator},
        {&boardTempAscComparator, &boardTempDescComparator},
        {&fanSpeedAscComparator, &fanSpeedDescComparator},
        {&poolUrlAscComparator, &poolUrlDescComparator},
        {&workerAscComparator, &workerDescComparator},
        {&macAscComparator, &macDescComparator},
        {&hostnameAscComparator, &hostnameDescComparator},
        {&minerStateAscComparator, &minerStateDescComparator},
        {&lastErrorAscComparator, &lastErrorDescComparator},
        {&lastAnswerAscComparator, &lastAnswerDescComparator},
    };
    return *table[static_cast<int>(field)][type == ComparatorTypeEnum::asc ? 0 : 1];
}
} // namespace MinerComparators

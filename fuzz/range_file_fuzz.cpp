// The range list file as import reads it: either the entries or a readable problem, never an
// exception or a crash. Entries come disabled with trimmed descriptions and unique keys, the
// export of an imported list imports back to the same list, and every range text can be checked
// the way import sorts out the invalid ones.

#include "fuzz_check.h"

#include "core/net/miner_ip.h"
#include "core/storage/range_file.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto decoded = RangeFile::decode(fuzzBytes(data, size));
    if (const auto* problem = std::get_if<QString>(&decoded)) {
        FUZZ_CHECK(!problem->isEmpty(), "a refused file without a reason");
        return 0;
    }
    const IpRangeMap& ranges = std::get<IpRangeMap>(decoded);
    QSet<QString> keys;
    for (const auto& [range, info] : ranges) {
        FUZZ_CHECK(!info.checked, "an imported entry is enabled");
        FUZZ_CHECK(info.descr == info.descr.trimmed(), "an imported description is not trimmed");
        FUZZ_CHECK(!keys.contains(range), "a range appears twice");
        keys.insert(range);
        FUZZ_CHECK(ranges.contains(range) && ranges.value(range) == info, "the map's index lost an entry");
        (void)isValidRange(range);
    }
    FUZZ_CHECK(ranges.keys().size() == ranges.size(), "keys() and size() disagree");

    const QByteArray exported = RangeFile::encode(ranges);
    const auto again = RangeFile::decode(exported);
    FUZZ_CHECK(std::holds_alternative<IpRangeMap>(again), "an exported list does not import");
    FUZZ_CHECK(std::get<IpRangeMap>(again) == ranges, "export and import changed the list");
    FUZZ_CHECK(RangeFile::encode(std::get<IpRangeMap>(again)) == exported, "a second export differs");
    return 0;
}

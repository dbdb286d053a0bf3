// The cgminer reply path: raw reply bytes → decoded map → the stats record with its info and
// details elements. Only the program's own exceptions may escape a parser, and what decodes must
// survive being written and read again unchanged.

#include "fuzz_check.h"

#include "protocol/cgminer/cgminer_repository.h"
#include "protocol/cgminer/cgminer_stats_dto.h"
#include "util/app_exception.h"

#include <QJsonDocument>

namespace {
void checkRoundTrip(const CgminerStatsDto& stats) {
    const QJsonObject written = stats.toJson();
    // The record must read back from its own output, also after a trip through the wire text.
    const CgminerStatsDto again = CgminerStatsDto::fromJson(
        CgminerRepository::decodeData(QJsonDocument(written).toJson(QJsonDocument::Compact)));
    FUZZ_CHECK(again.toJson() == written, "stats record changed in a write/read round trip");
    FUZZ_CHECK(again.info() == stats.info(), "info element changed in a round trip");
    if (stats.info()) {
        FUZZ_CHECK(CgminerInfoDto::fromJson(stats.info()->toJson()) == *stats.info(),
                   "info element does not read back from its own output");
    }
    if (stats.details()) {
        // Durations go out as decimal text, so the details element is compared as re-read from
        // the raw "STATS" list rather than from its own output.
        FUZZ_CHECK(again.details().has_value(), "details element lost in a round trip");
        FUZZ_CHECK(again.details()->toJson() == stats.details()->toJson(), "details element changed in a round trip");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzBytes(data, size);
    QJsonObject reply;
    try {
        reply = CgminerRepository::decodeData(bytes);
    } catch (const AppException&) {
        return 0;
    }
    FUZZ_CHECK(!bytes.startsWith('{') || !reply.contains(QStringLiteral("raw_response")),
               "a JSON reply was taken for raw text");
    std::optional<CgminerStatsDto> stats;
    try {
        stats = CgminerStatsDto::fromJson(reply);
    } catch (const AppException&) {
        return 0;
    }
    checkRoundTrip(*stats);
    // Merging a reply into itself keeps it.
    FUZZ_CHECK(stats->copyNonNullsFrom(*stats).toJson() == stats->toJson(), "merging a reply into itself changed it");
    return 0;
}

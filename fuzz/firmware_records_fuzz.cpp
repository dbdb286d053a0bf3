// The firmware HTTP answers: one body read as every answer record and as the settings tree, the
// way the repository reads them (one JSON object, then the strict record reader). Only decode
// failures may escape; a record that decodes must write the same JSON through both of its writers
// and read back equal from it.

#include "fuzz_check.h"

#include "core/protocol/firmware/antminer_config_dto.h"
#include "core/protocol/firmware/antminer_monitoring_dto.h"
#include "core/protocol/json/json_codec.h"

#include <QJsonDocument>
#include <cmath>

namespace {
enum class RoundTrip { exact, writersOnly };

template <typename R> std::optional<R> readAs(const QJsonObject& object) {
    try {
        return R::fromJson(object);
    } catch (const json::JsonDecodeException&) {
        return std::nullopt;
    }
}

template <typename R>
void check(const QJsonObject& object, const char* name, RoundTrip roundTrip = RoundTrip::exact) {
    const std::optional<R> record = readAs<R>(object);
    if (!record)
        return;
    const QJsonObject written = record->toJson();
    // The ordered text writer and the object writer must say the same.
    FUZZ_CHECK(json::parseObject(record->toJsonText()) == written, name);
    if (roundTrip == RoundTrip::exact) {
        const std::optional<R> again = readAs<R>(written);
        FUZZ_CHECK(again.has_value(), name);
        FUZZ_CHECK(*again == *record, name);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QJsonObject object;
    try {
        object = json::parseObject(fuzzBytes(data, size));
    } catch (const json::JsonDecodeException&) {
        return 0;
    }
    check<AntminerInfoDto>(object, "info");
    check<AntminerStatusDto>(object, "status");
    // Durations go out as decimal text and come in as numbers, so the summary only reads back
    // through its writers.
    check<AntminerSummaryDto>(object, "summary", RoundTrip::writersOnly);
    check<AntminerViewConfigDto>(object, "settings");
    check<AntminerInputConfigDto>(object, "settings input");
    check<AntminerConfigLayoutDto>(object, "layout");
    check<AntminerSaveConfigResponseDto>(object, "save answer");
    check<AntminerRebootAfterResponseDto>(object, "reboot answer");

    // The summary is normalised right after decoding, in the unit the info reported.
    if (auto summary = readAs<AntminerSummaryDto>(object); summary && summary->miner) {
        const auto info = readAs<AntminerInfoDto>(object);
        AntminerMinerSummaryDto miner = *summary->miner;
        miner.normalizeHashrateValue(info ? info->hrMeasure : HrMeasureEnum::tHs);
        FUZZ_CHECK(miner.normalizedHrMeasure.has_value(), "normalising gave no unit");
        // Only the largest unit may leave a figure above 1000.
        if (miner.hrAverage && *miner.hrAverage > 1000)
            FUZZ_CHECK(*miner.normalizedHrMeasure == HrMeasureEnum::yHs, "normalised hash rate above 1000");
    }
    return 0;
}

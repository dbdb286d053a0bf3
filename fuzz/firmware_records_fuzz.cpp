// The firmware HTTP answers: one body read as every answer record and as the settings tree, the
// way the repository reads them (straight from the bytes through json::JsonView, then the strict
// record reader). Only decode failures may escape; reading the bytes must give what reading a
// QJsonDocument tree of them gives (the same record, or a failure with the same text); a record that
// decodes must write the same JSON through both of its writers and read back equal from it.

#include "fuzz_check.h"

#include "core/protocol/firmware/antminer_config_dto.h"
#include "core/protocol/firmware/antminer_monitoring_dto.h"
#include "core/protocol/json/json_codec.h"

#include <QJsonDocument>
#include <cmath>
#include <functional>
#include <variant>

namespace {
enum class RoundTrip { exact, writersOnly };

template <typename R> std::optional<R> readAs(const QJsonObject& object) {
    try {
        return R::fromJson(object);
    } catch (const json::JsonDecodeException&) {
        return std::nullopt;
    }
}

template <typename R> std::variant<R, QString> outcomeOf(const std::function<R()>& read) {
    try {
        return read();
    } catch (const json::JsonDecodeException& error) {
        return error.message();
    }
}

template <typename R>
void check(const QByteArray& bytes, const QJsonObject& object, const char* name,
           RoundTrip roundTrip = RoundTrip::exact) {
    const auto fromBytes = outcomeOf<R>([&] { return json::readObject<R>(bytes); });
    const auto fromTree = outcomeOf<R>([&] { return R::fromJson(object); });
    // The tree is read through Qt's text of it; where that text renames members (see
    // qtTripKeepsNames), the tree's reading sees other members than the bytes hold.
    if (qtTripKeepsNames(object))
        FUZZ_CHECK(fromBytes == fromTree, name);
    const std::optional<R> record = readAs<R>(object);
    if (!record)
        return;
    const QJsonObject written = record->toJson();
    // The ordered text writer and the object writer must say the same.
    FUZZ_CHECK(sameMembers(json::parseObject(record->toJsonText()), written), name);
    if (roundTrip == RoundTrip::exact) {
        const std::optional<R> again = readAs<R>(written);
        FUZZ_CHECK(again.has_value(), name);
        FUZZ_CHECK(*again == *record, name);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzBytes(data, size);
    QJsonObject object;
    try {
        object = json::parseObject(bytes);
    } catch (const json::JsonDecodeException& error) {
        // The bytes fail the same way when read straight into a record.
        try {
            (void)json::readObject<AntminerStatusDto>(bytes);
            FUZZ_CHECK(false, "bytes QJsonDocument refuses were read");
        } catch (const json::JsonDecodeException& again) {
            FUZZ_CHECK(again.message() == error.message(), "another failure for bytes that are no object");
        }
        return 0;
    }
    check<AntminerInfoDto>(bytes, object, "info");
    check<AntminerStatusDto>(bytes, object, "status");
    // Durations go out as decimal text and come in as numbers, so the summary only reads back
    // through its writers.
    check<AntminerSummaryDto>(bytes, object, "summary", RoundTrip::writersOnly);
    check<AntminerViewConfigDto>(bytes, object, "settings");
    check<AntminerInputConfigDto>(bytes, object, "settings input");
    check<AntminerConfigLayoutDto>(bytes, object, "layout");
    check<AntminerSaveConfigResponseDto>(bytes, object, "save answer");
    check<AntminerRebootAfterResponseDto>(bytes, object, "reboot answer");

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

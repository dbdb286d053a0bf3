/*
 * Converts whole seconds in JSON to microseconds and back to text.
 */
#include "core/protocol/cgminer/int_to_duration_json_helper.h"

#include "core/protocol/cgminer/strict_json.h"

namespace IntToDurationJsonHelper {

// Multiplies unchecked, so callers must bound the seconds first, as Converter::read does.
std::chrono::microseconds durationFromSecondsFromJson(qint64 seconds) {
    return std::chrono::microseconds(seconds * 1'000'000);
}

QString secondsFromDurationToJson(std::chrono::microseconds duration) {
    // Integer division drops the fraction: 1,999,999 microseconds gives "1".
    return QString::number(duration.count() / 1'000'000);
}

std::optional<std::chrono::microseconds> Converter::read(json::JsonRef value) {
    auto seconds = cgminer_json::Plain<qint64>::read(value);
    // Beyond this the microseconds would overflow; no device has been up that long.
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1'000'000;
    // The limit is 9,223,372,036,854 seconds; one more would exceed the 64-bit range once
    // multiplied. Values outside it read as absent.
    if (!seconds || *seconds > limit || *seconds < -limit)
        return std::nullopt;
    return durationFromSecondsFromJson(*seconds);
}

} // namespace IntToDurationJsonHelper

#pragma once

// JSON converter for durations that devices send as whole seconds.

#include "core/protocol/json/json_view.h"

#include <QJsonValue>
#include <QString>
#include <chrono>
#include <optional>

namespace IntToDurationJsonHelper {
std::chrono::microseconds durationFromSecondsFromJson(qint64 seconds);
// The duration's whole seconds (truncated) as decimal text.
QString secondsFromDurationToJson(std::chrono::microseconds duration);

// The converter for the record field tables: an integer number of seconds.
struct Converter {
    static constexpr const char* name = "integer (seconds)";
    static std::optional<std::chrono::microseconds> read(json::JsonRef value);
    static QJsonValue write(std::chrono::microseconds duration) {
        return secondsFromDurationToJson(duration);
    }
};
} // namespace IntToDurationJsonHelper

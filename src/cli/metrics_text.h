#pragma once

// The fleet in the Prometheus text exposition format (version 0.0.4). Every miner's series carry
// the labels address, model, kind and firmware; a reading the miner did not give has no series
// (absent, never zero). Units are Prometheus' base units where there is one: hash rate in hashes
// per second, temperatures in degrees Celsius, power in watts, uptime and durations in seconds.

#include "core/miners/miner_readings.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace MetricsText {
inline constexpr const char* contentType = "text/plain; version=0.0.4; charset=utf-8";

// The figures of the serving instance itself.
struct InstanceFigures {
    qint64 minersKnown = 0;
    // The last finished discovery and refresh; absent before the first.
    std::optional<double> scanDurationSeconds;
    std::optional<double> refreshDurationSeconds;
    qint64 iterationsInFlight = 0;
};

// The exposition of the miners (in the order given) and the instance figures.
QByteArray render(const QList<MinerReadings>& miners, const InstanceFigures& instance);
// Its two parts: the miners' families, then the instance's.
QByteArray renderMiners(const QList<MinerReadings>& miners);
QByteArray renderInstance(const InstanceFigures& instance);

// Label values (model and firmware come from the devices) are cut to this many characters: real
// ones are a few dozen, and a series's labels are repeated in every sample of every scrape.
inline constexpr qsizetype maxLabelCharacters = 128;

// A label value with control characters other than line feeds dropped, at most
// `maxLabelCharacters` characters (the last an ellipsis where it was cut), and backslash, double
// quote and line feed escaped as the format asks.
QByteArray escapeLabelValue(const QString& value);
} // namespace MetricsText

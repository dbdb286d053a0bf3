#pragma once

#include "core/values/miner_values.h"

#include <QList>
#include <QString>
#include <array>
#include <chrono>
#include <optional>

// The displayable miner fields, in column order, numbered from 0 without gaps. Each has one row in
// the catalogue table (miner_readings.cpp), which checks at compile time that it holds one row per
// field in this order.
enum class MinerFieldEnum {
    ip,
    lockState,
    model,
    uptime,
    hashrate,
    platform,
    installType,
    firmware,
    power,
    chipTemp,
    boardTemp,
    fanSpeed,
    poolUrl,
    worker,
    mac,
    hostname,
    minerState,
    lastError,
    lastAnswer
};

struct MinerReadings;

namespace MinerField {
// The last field sets the count; a field added after it without moving this makes the catalogue
// table one row too long, which does not compile.
constexpr int count = static_cast<int>(MinerFieldEnum::lastAnswer) + 1;
// The column title of a field ("IP", "Lock state", … "FAN speed").
QString getStringValue(MinerFieldEnum field);
const std::array<MinerFieldEnum, count>& all();
// The name a field is stored under in the fleet table's saved layout ("ip", "chipTemp", …).
QString key(MinerFieldEnum field);
// Whether the fleet table hides the field until the operator shows it (the command line's scan
// table leaves these out).
bool hiddenByDefault(MinerFieldEnum field);
// Negative, zero or positive: a before, level with or after b in the field's ascending order (the
// address breaks no ties here; ip and lockState order by the address and the lock).
int compare(MinerFieldEnum field, const MinerReadings& a, const MinerReadings& b);
} // namespace MinerField

// One field of one miner's readings: its display text and its comparison with the same field of
// another miner's. A small view: the readings must outlive it.
class MinerFieldDescription {
public:
    MinerFieldDescription(MinerFieldEnum field, const MinerReadings* owner) : field_(field), owner_(owner) {}
    // The description of a field without a catalogue entry: always "no data", no compare.
    static MinerFieldDescription empty(MinerFieldEnum field) { return {field, nullptr}; }

    MinerFieldEnum field() const { return field_; }
    // The display text of the reading; absent when there is none.
    std::optional<QString> getter() const;
    // Whether the field has a comparison of its own (otherwise compareTo falls back to text order).
    bool hasCompare() const;
    // The getter's text, or "no data".
    QString displayValue() const;
    // Whether the display text is known, without formatting it, to be the one `other` gives for
    // this field: the readings it is made of are equal. False when in doubt.
    bool sameTextAs(const MinerReadings& other) const;
    QString toString() const { return displayValue(); }
    // Owner against other on this field: negative, zero or positive.
    int compareTo(const MinerReadings& other) const;

private:
    MinerFieldEnum field_;
    const MinerReadings* owner_;
};

// One hash board as the device reports it; each part absent when the device does not say.
struct BoardReading {
    // The device's own number of the board.
    int index = 0;
    std::optional<double> hashrateGhs;
    std::optional<int> chipsExpected;
    std::optional<int> chipsFound;
    std::optional<TempRange> chipTemp;
    std::optional<TempRange> boardTemp;
    std::optional<qint64> hardwareErrors;
    bool operator==(const BoardReading&) const = default;
};

// Everything the fleet table, the orderings, the filters and the export read of one miner, as
// plain values: a live miner's copy is safe to keep and to read from any thread.
struct MinerReadings {
    // Readings of the miner at `ip` before anything was read from it.
    static MinerReadings at(const QString& ip);

    QString ip;
    // The address as a number, for ordering.
    qint64 intCode = 0;
    // Refreshes missed in a row.
    int notRespondingCount = 0;
    // Absent when not read (yet).
    std::optional<QString> model;
    std::optional<std::chrono::microseconds> uptime;
    std::optional<double> hashrate;
    std::optional<HrMeasureEnum> hashrateMeasure;
    std::optional<QString> platform;
    std::optional<QString> installType;
    std::optional<QString> firmware;
    std::optional<int> power;
    std::optional<TempRange> chipTemp;
    std::optional<TempRange> boardTemp;
    // One entry per fan, in the device's order.
    std::optional<QList<Fan>> fanSpeed;
    // The hash boards, in the device's order; empty when the driver reports none.
    QList<BoardReading> boards;
    bool unlocked = false;
    // Whether the miner has a web interface to open (only the live miner opens it).
    bool hasDashboard = false;
    // The kind's name, for diagnostics and filters.
    QString kindName;
    // What a running command is doing with the miner ("updating firmware…"), if one holds it.
    std::optional<QString> busy;
    // URL and worker of the pool the miner mines on; absent when not reported.
    std::optional<QString> poolUrl;
    std::optional<QString> worker;
    std::optional<QString> mac;
    std::optional<QString> hostname;
    // The firmware's own state of the miner ("mining", …), with ", locate LED on" while its locate
    // light blinks.
    std::optional<QString> minerState;
    // The last error a task recorded for the miner.
    std::optional<QString> lastError;
    // How long ago the miner last answered, when the fleet table took its copy; absent when it
    // was never seen answering.
    std::optional<std::chrono::microseconds> sinceLastAnswer;

    // The catalogue entry of a field; ip and lockState have none and give the empty description.
    MinerFieldDescription operator[](MinerFieldEnum field) const;
};

// A miner's hash rate in GH/s; absent without a (finite) reading. A reading without a unit is in
// TH/s, as the hash-rate column shows it and as the firmware reports when it names no unit. The
// one conversion behind the hash-rate sort, the totals, the median filter and the CSV export.
std::optional<double> hashrateGhsOf(const MinerReadings& miner);

#pragma once

// `vantorq-cli scan`: one discovery over the given ranges, with the program's probes, time-outs
// and bound on probes in flight, then one refresh of the miners found so every column is read;
// the miners are printed as a table, JSON or CSV.

#include "core/miners/miner_readings.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>
#include <optional>

class FleetServices;

namespace ScanCommand {
enum class Format { table, json, csv };

struct Options {
    QStringList ranges;
    Format format = Format::table;
};

// The options of the arguments after "scan"; absent when help was asked for (and printed).
// Throws UsageError.
std::optional<Options> parse(const QStringList& arguments);
// The exit code: 0 when the scan ran (whether or not miners were found), 1 when it failed.
QCoro::Task<int> run(Options options, FleetServices& services);

// The columns printed: those the fleet table shows until the operator changes it.
QList<MinerFieldEnum> columns();
// The miners in the given order.
QByteArray table(const QList<MinerReadings>& miners);
QByteArray json(const QList<MinerReadings>& miners);
// The fleet table export's columns and CSV rules.
QByteArray csv(const QList<MinerReadings>& miners);
} // namespace ScanCommand

#pragma once

// `vantorq-cli command ACTION --targets RANGE…`: finds the miners at the targets, unlocks them with
// the credentials given (a file or the environment; without any, the password the program tries
// on new miners), runs the same task as the desktop's command through the same queue, and prints
// one line per miner with its outcome, then a summary.

#include "core/miners/miner_command.h"
#include "core/util/firmware_archive.h"
#include "core/values/miner_values.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class FleetServices;

namespace DeviceCommand {
// The actions, as typed.
QStringList actions();

struct Options {
    QString action;
    // The catalogue command the action names; absent for unlock.
    std::optional<MinerCommand> command;
    QStringList targets;
    std::optional<QString> password;
    std::optional<QString> apiKey;
    // change-pools: per slot, the pool or absent to keep the miner's own.
    QList<std::optional<BaseMinerPool>> pools;
    // update-firmware
    // Opened and hashed while the options are read: every miner receives these bytes.
    FirmwareArchivePtr firmware;
    int threadAmount = 5;
};

// The options of the arguments after "command"; absent when help was asked for (and printed).
// Throws UsageError.
std::optional<Options> parse(const QStringList& arguments);
// The exit code: 0 when every miner found succeeded, 1 when one failed or none was found.
QCoro::Task<int> run(Options options, FleetServices& services);

// The pools of a pools file: a JSON array of one to three entries, each {"url", "user",
// "password"} or null (keep the miner's pool in that slot). Throws UsageError.
QList<std::optional<BaseMinerPool>> poolsFromJson(const QByteArray& json, const QString& path);
} // namespace DeviceCommand

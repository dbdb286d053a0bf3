#pragma once

// The catalogue of device commands: every command the operator can give a miner is one entry here,
// with its name, the texts he sees and the shape of its arguments. A kind of miner says which
// entries it takes (BaseMiner::supports) and carries them out through one entry point
// (BaseMiner::run); every other command is refused with notSupportedBy() before anything is sent.

#include "core/util/firmware_archive.h"
#include "core/util/progress_function.h"
#include "core/values/miner_values.h"

#include <QList>
#include <QString>
#include <optional>
#include <span>
#include <variant>

enum class CommandKind {
    reboot,
    start,
    stop,
    restart,
    locateOn,
    locateOff,
    sleep,
    wake,
    changePools,
    changePassword,
    addApiKey,
    removeApiKey,
    removeFirmware,
    updateFirmware,
};

// One catalogue entry.
struct CommandEntry {
    CommandKind kind;
    // The command line's name ("reboot", "change-pools"); empty when the command line lacks it
    // (locate off is "locate --off").
    QString cliName;
    // The task's name on its card and in the history ("Reboot").
    QString taskName;
    // What the miner is marked with while the command holds it ("rebooting…").
    QString busyText;
    // The per-miner progress card (the firmware upload).
    bool detailed = false;
    // The question asked before a command that takes no other input is sent: its title, and its
    // text with %1 for the number of miners; empty when the command asks nothing (or its own form).
    QString confirmTitle = {};
    QString confirmText = {};
};

// Every entry, in the order the operator is shown them.
std::span<const CommandEntry> commandCatalogue();
const CommandEntry& commandEntry(CommandKind kind);
// The entry the command line names, or none.
const CommandEntry* commandEntryByCliName(const QString& name);

// The refusal of a command the miner's kind does not take.
QString notSupportedBy(const QString& kindName);

// One command with its arguments, as one value.
struct MinerCommand {
    // Pools for slots 1, 2 and 3; an absent entry keeps that slot as the miner has it.
    using Pools = QList<std::optional<BaseMinerPool>>;
    struct Password {
        QString current;
        QString next;
    };
    struct ApiKey {
        QString key;
        QString description; // adding only
    };
    struct Firmware {
        FirmwareArchivePtr archive;
        // Uploads running at once; 0 leaves only the general bound.
        int threadAmount = 0;
        // Set per miner by the task running the command.
        ProgressFunction onProgress;
    };
    using Arguments = std::variant<std::monostate, Pools, Password, ApiKey, Firmware>;

    CommandKind kind = CommandKind::reboot;
    Arguments arguments;

    const CommandEntry& entry() const { return commandEntry(kind); }

    static MinerCommand plain(CommandKind kind) { return {kind, std::monostate{}}; }
    static MinerCommand changePools(Pools pools) { return {CommandKind::changePools, std::move(pools)}; }
    static MinerCommand changePassword(QString current, QString next) {
        return {CommandKind::changePassword, Password{std::move(current), std::move(next)}};
    }
    static MinerCommand addApiKey(QString key, QString description) {
        return {CommandKind::addApiKey, ApiKey{std::move(key), std::move(description)}};
    }
    static MinerCommand removeApiKey(QString key) {
        return {CommandKind::removeApiKey, ApiKey{std::move(key), QString()}};
    }
    static MinerCommand updateFirmware(FirmwareArchivePtr archive, int threadAmount = 0) {
        return {CommandKind::updateFirmware, Firmware{std::move(archive), threadAmount, {}}};
    }

    // The argument of the entry's shape; the caller knows it by the kind.
    template <typename T> const T& as() const { return std::get<T>(arguments); }
};

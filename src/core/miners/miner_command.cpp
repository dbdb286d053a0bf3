#include "core/miners/miner_command.h"

#include <algorithm>
#include <array>

namespace {
const std::array<CommandEntry, 14>& catalogue() {
    static const std::array<CommandEntry, 14> entries{{
        {CommandKind::reboot, QStringLiteral("reboot"), QStringLiteral("Reboot"),
         QStringLiteral("rebooting…"), false, QStringLiteral("Reboot miner"),
         QStringLiteral("Reboot %1 miners?")},
        {CommandKind::start, QStringLiteral("start"), QStringLiteral("Start"),
         QStringLiteral("starting mining…"), false, QStringLiteral("Mining start"),
         QStringLiteral("Start mining for %1 miners?")},
        {CommandKind::stop, QStringLiteral("stop"), QStringLiteral("Stop"),
         QStringLiteral("stopping mining…"), false, QStringLiteral("Mining stop"),
         QStringLiteral("Stop mining for %1 miners?")},
        {CommandKind::restart, QStringLiteral("restart"), QStringLiteral("Restart"),
         QStringLiteral("restarting…")},
        {CommandKind::locateOn, QStringLiteral("locate"), QStringLiteral("Locate on"),
         QStringLiteral("turning the locate light on…")},
        {CommandKind::locateOff, QString(), QStringLiteral("Locate off"),
         QStringLiteral("turning the locate light off…")},
        {CommandKind::sleep, QStringLiteral("sleep"), QStringLiteral("Sleep"),
         QStringLiteral("going to sleep…")},
        {CommandKind::wake, QStringLiteral("wake"), QStringLiteral("Wake"), QStringLiteral("waking up…")},
        {CommandKind::changePools, QStringLiteral("change-pools"), QStringLiteral("Change pools"),
         QStringLiteral("changing pools…")},
        {CommandKind::changePassword, QString(), QStringLiteral("Change password"),
         QStringLiteral("changing password…")},
        {CommandKind::addApiKey, QString(), QStringLiteral("Add api key"), QStringLiteral("adding API key…")},
        {CommandKind::removeApiKey, QString(), QStringLiteral("Remove api key"),
         QStringLiteral("removing API key…")},
        {CommandKind::removeFirmware, QString(), QStringLiteral("Remove firmware"),
         QStringLiteral("removing firmware…"), false, QStringLiteral("Remove firmware"),
         QStringLiteral("Remove firmware for %1 miners?")},
        {CommandKind::updateFirmware, QStringLiteral("update-firmware"), QStringLiteral("Update firmware"),
         QStringLiteral("updating firmware…"), true},
    }};
    return entries;
}
} // namespace

std::span<const CommandEntry> commandCatalogue() {
    return catalogue();
}

const CommandEntry& commandEntry(CommandKind kind) {
    const auto& entries = catalogue();
    return *std::find_if(entries.begin(), entries.end(),
                         [kind](const CommandEntry& entry) { return entry.kind == kind; });
}

const CommandEntry* commandEntryByCliName(const QString& name) {
    const auto& entries = catalogue();
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&name](const CommandEntry& entry) { return entry.cliName == name; });
    return it == entries.end() ? nullptr : &*it;
}

QString notSupportedBy(const QString& kindName) {
    return QStringLiteral("Operation is not supported by %1").arg(kindName);
}

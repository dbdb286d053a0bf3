#include "cli/device_command.h"

#include "app/fleet_services.h"
#include "cli/cli_inputs.h"
#include "cli/cli_output.h"
#include "cli/cli_parsing.h"
#include "core/configure/picked_user_file.h"
#include "core/miners/driver_commands.h"
#include "core/util/app_exception.h"
#include "core/work/fleet.h"
#include "core/work/task_queue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <algorithm>

namespace {
const QString unlockAction = QStringLiteral("unlock");
const QString locateAction = QStringLiteral("locate");
const QString changePoolsAction = commandEntry(CommandKind::changePools).cliName;
const QString updateFirmwareAction = commandEntry(CommandKind::updateFirmware).cliName;

// The password to unlock with: the operator's, else (without an API key either) the one the
// program tries on newly found miners.
std::optional<QString> unlockPassword(const DeviceCommand::Options& options, const TaskQueue& queue) {
    // With only an API key given the password stays absent, so the program's default is not tried
    // beside the operator's key.
    if (!options.password && !options.apiKey)
        return queue.password();
    return options.password;
}

// The task of the action over the miners, made in the queue's environment.
std::shared_ptr<BaseNotifiableTask> commandTask(const DeviceCommand::Options& options, const TaskQueue& queue,
                                                MinersMap miners) {
    const TaskEnvironment& environment = queue.environment();
    if (options.command)
        return makeCommandTask(environment, std::move(miners), *options.command);
    // unlock: a task the operator sees, not the quiet one of discovery.
    return makeTask<UnlockTask>(environment, std::move(miners), unlockPassword(options, queue),
                                options.apiKey, false);
}

std::shared_ptr<UnlockTask> quietUnlock(const DeviceCommand::Options& options, const TaskQueue& queue,
                                        const MinersMap& found) {
    MinersMap firmwareMiners;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        // A miner that does not take the command is sent nothing at all, credentials neither.
        if (it.value()->takesCommands() && (!options.command || it.value()->supports(options.command->kind)))
            firmwareMiners.insert(it.key(), it.value());
    }
    if (firmwareMiners.isEmpty())
        return nullptr;
    return makeTask<UnlockTask>(queue.environment(), std::move(firmwareMiners),
                                unlockPassword(options, queue), options.apiKey, true);
}

std::shared_ptr<DiscoverTask> discovery(const DeviceCommand::Options& options, const TaskQueue& queue) {
    // Without the discovery's own unlock: the operator's credentials are tried, not the default ones.
    return makeTask<DiscoverTask>(queue.environment(), queue.probes().maker(),
                                  AddressSequence::fromRangeTexts(options.targets), MinersMap(),
                                  Fleet::backgroundPriority);
}

// The miners the command goes to: those found, less the firmware miners the unlock failed on.
MinersMap commandTargets(const MinersMap& found, const std::shared_ptr<UnlockTask>& unlock,
                         QMap<QString, QString>& outcomes) {
    MinersMap targets;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        // A miner outside the unlock task has no result there, so it passes straight on as a
        // target.
        if (unlock && unlock->taskMiners().contains(it.key())) {
            if (const auto error = unlock->getErrorForIp(it.key())) {
                // This text lasts until the report: the miner is left out of the targets, so the
                // command's task has no result to overwrite it with.
                outcomes.insert(it.key(), QStringLiteral("failed: could not unlock: ") + errorText(error));
                continue;
            }
        }
        targets.insert(it.key(), it.value());
    }
    return targets;
}

int report(const DeviceCommand::Options& options, quint64 addressCount, const MinersMap& found,
           const std::shared_ptr<BaseNotifiableTask>& task, QMap<QString, QString> outcomes,
           std::exception_ptr failure) {
    if (failure) {
        CliOutput::message(QStringLiteral("Command failed: ") + errorText(failure));
        return 1;
    }
    if (found.isEmpty()) {
        CliOutput::message(QStringLiteral("No miner answered at the %1 target addresses").arg(addressCount));
        return 1;
    }
    if (task) {
        if (const auto details = task->details())
            CliOutput::message(*details);
        for (auto it = task->taskMiners().cbegin(); it != task->taskMiners().cend(); ++it) {
            const auto error = task->getErrorForIp(it.key());
            outcomes.insert(it.key(),
                            error ? QStringLiteral("failed: ") + errorText(error) : QStringLiteral("ok"));
        }
    }
    QList<MinerPtr> miners(found.begin(), found.end());
    std::sort(miners.begin(), miners.end(),
              [](const MinerPtr& a, const MinerPtr& b) { return a->intCode() < b->intCode(); });
    int failed = 0;
    qsizetype width = 0;
    for (const MinerPtr& miner : miners)
        width = std::max(width, miner->ip().size());
    for (const MinerPtr& miner : miners) {
        const QString outcome = outcomes.value(miner->ip(), QStringLiteral("failed: not sent"));
        if (outcome != QLatin1String("ok"))
            ++failed;
        CliOutput::line(miner->ip().leftJustified(width + 2) + outcome);
    }
    CliOutput::line(QStringLiteral("%1: %2 succeeded, %3 failed, %4 miners among %5 target addresses")
                        .arg(options.action)
                        .arg(miners.size() - failed)
                        .arg(failed)
                        .arg(miners.size())
                        .arg(addressCount));
    return failed == 0 ? 0 : 1;
}
} // namespace

namespace DeviceCommand {
QStringList actions() {
    QStringList names;
    for (const CommandEntry& entry : commandCatalogue()) {
        if (!entry.cliName.isEmpty())
            names.append(entry.cliName);
    }
    names.append(unlockAction);
    return names;
}

QString driversHelp() {
    QString text = QStringLiteral("Commands and the kinds of miner that take them (any other miner reports "
                                  "\"Operation is not supported by KIND\" and is sent nothing):");
    for (const CommandEntry& entry : commandCatalogue()) {
        if (entry.cliName.isEmpty())
            continue;
        const QString name =
            entry.kind == CommandKind::locateOn ? QStringLiteral("locate [--off]") : entry.cliName;
        QStringList drivers = driversTaking(entry.kind);
        if (entry.kind == CommandKind::locateOn) {
            for (const QString& driver : driversTaking(CommandKind::locateOff))
                if (!drivers.contains(driver))
                    drivers.append(driver);
        }
        text += QStringLiteral("\n  %1: %2")
                    .arg(name,
                         drivers.isEmpty() ? QStringLiteral("none yet") : drivers.join(QStringLiteral(", ")));
    }
    return text;
}

QList<std::optional<BaseMinerPool>> poolsFromJson(const QByteArray& json, const QString& path) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Returns the exception instead of throwing it, so each place that uses it shows its own
    // throw.
    const auto bad = [&](const QString& why) {
        return UsageError(QStringLiteral("Invalid pools file %1: %2").arg(path, why));
    };
    if (error.error != QJsonParseError::NoError)
        throw bad(error.errorString());
    if (!document.isArray() || document.array().isEmpty() || document.array().size() > 3)
        throw bad(QStringLiteral("expected a JSON array of one to three pools"));
    QList<std::optional<BaseMinerPool>> pools;
    for (const QJsonValue& entry : document.array()) {
        // The null is kept as an entry because the position is the slot: [null, {...}] leaves the
        // first pool alone and sets the second. Dropping it would move the later pools up.
        if (entry.isNull()) {
            pools.append(std::nullopt);
            continue;
        }
        if (!entry.isObject())
            throw bad(QStringLiteral("a pool is an object {\"url\", \"user\", \"password\"} or null"));
        const QJsonObject object = entry.toObject();
        // Unknown keys are refused so that a misspelt "pasword" stops the command instead of
        // sending a pool with an empty password.
        for (const QString& key : object.keys()) {
            if (key != QLatin1String("url") && key != QLatin1String("user") &&
                key != QLatin1String("password"))
                throw bad(QStringLiteral("unknown key \"%1\"").arg(key));
            if (!object.value(key).isString())
                throw bad(QStringLiteral("\"%1\" must be a text").arg(key));
        }
        // A key left out becomes an empty text: {"url": "a"} gives an empty user and an empty
        // password.
        pools.append(BaseMinerPool{object.value(QStringLiteral("url")).toString(),
                                   object.value(QStringLiteral("user")).toString(),
                                   object.value(QStringLiteral("password")).toString()});
    }
    return pools;
}

std::optional<Options> parse(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Runs a command on the miners at the targets and prints one line per miner with its "
            "outcome, then a summary. Actions: %1.\n"
            "Credentials are read from a file or the environment (%2, %3), never from the command "
            "line; without any, the program's default unlock password is tried. Credentials go only to the "
            "miners found at the targets.\n%4")
            .arg(actions().join(QStringLiteral(", ")), CliInputs::passwordVariable, CliInputs::apiKeyVariable,
                 driversHelp()));
    const QCommandLineOption targets(
        QStringLiteral("targets"),
        QStringLiteral("A target range or @FILE (repeatable; further targets may follow "
                       "as arguments)."),
        QStringLiteral("range"));
    const CliInputs::CredentialOptions credentials;
    const QCommandLineOption poolsFile(
        QStringLiteral("pools-file"),
        QStringLiteral(
            "change-pools: a JSON array of up to three pools {\"url\", \"user\", \"password\"}, null "
            "keeps a miner's pool in that place."),
        QStringLiteral("file"));
    const QCommandLineOption firmware(QStringLiteral("file"),
                                      QStringLiteral("update-firmware: the archive (*-update.tar.gz)."),
                                      QStringLiteral("archive"));
    const QCommandLineOption threads(
        QStringLiteral("threads"),
        QStringLiteral("update-firmware: uploads at once, 0 for no bound (default 5)."), QStringLiteral("n"),
        QStringLiteral("5"));
    const QCommandLineOption off(QStringLiteral("off"),
                                 QStringLiteral("locate: turns the locate light off."));
    const QCommandLineOption allowPublic = CliInputs::allowPublicRangesOption();
    parser.addOptions({targets, credentials.passwordFile, credentials.apiKeyFile, poolsFile, firmware,
                       threads, off, allowPublic});
    parser.addPositionalArgument(QStringLiteral("action"), actions().join(u'|'));
    if (!CliParsing::parse(
            parser, QStringLiteral("command"),
            QStringLiteral("%1 --targets RANGE|@FILE [RANGE…] [options]").arg(actions().join(u'|')),
            arguments))
        return std::nullopt;

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        throw UsageError(
            QStringLiteral("No action given: one of %1").arg(actions().join(QStringLiteral(", "))));
    Options options;
    options.action = positional.takeFirst();
    if (!actions().contains(options.action))
        throw UsageError(QStringLiteral("Unknown action \"%1\": one of %2")
                             .arg(options.action, actions().join(QStringLiteral(", "))));
    const QStringList targetTexts = parser.values(targets) + positional;
    if (targetTexts.isEmpty())
        throw UsageError(QStringLiteral("No targets given: --targets RANGE or --targets @FILE"));
    options.targets = CliInputs::rangeTexts(targetTexts, parser.isSet(allowPublic));
    if (options.action == locateAction && parser.isSet(off))
        options.command = MinerCommand::plain(CommandKind::locateOff);
    else if (parser.isSet(off))
        throw UsageError(QStringLiteral("--off belongs to locate"));
    else if (const CommandEntry* entry = commandEntryByCliName(options.action))
        options.command = MinerCommand::plain(entry->kind);

    CliInputs::Credentials taken = CliInputs::credentials(parser, credentials);
    options.password = std::move(taken.password);
    options.apiKey = std::move(taken.apiKey);

    if (options.action == changePoolsAction) {
        if (!parser.isSet(poolsFile))
            throw UsageError(QStringLiteral("change-pools needs --pools-file"));
        const QString path = parser.value(poolsFile);
        options.pools =
            poolsFromJson(CliInputs::readTextFile(path, QStringLiteral("pools file")).toUtf8(), path);
        options.command = MinerCommand::changePools(options.pools);
    } else if (parser.isSet(poolsFile)) {
        throw UsageError(QStringLiteral("--pools-file belongs to change-pools"));
    }
    if (options.action == updateFirmwareAction) {
        if (!parser.isSet(firmware))
            throw UsageError(QStringLiteral("update-firmware needs --file"));
        const auto picked = PickedUserFile::fromPath(parser.value(firmware));
        if (!picked)
            throw UsageError(
                QStringLiteral("Cannot read the firmware archive %1").arg(parser.value(firmware)));
        if (const auto invalid = validateUserFirmwareFile(*picked))
            throw UsageError(*invalid);
        try {
            options.firmware = FirmwareArchive::open(picked->path);
        } catch (const AppException& error) {
            throw UsageError(error.message());
        }
        bool ok = false;
        options.threadAmount = parser.value(threads).toInt(&ok);
        if (!ok || options.threadAmount < 0)
            throw UsageError(QStringLiteral("--threads takes a whole number of 0 or more"));
        options.command = MinerCommand::updateFirmware(options.firmware, options.threadAmount);
    } else if (parser.isSet(firmware) || parser.isSet(threads)) {
        throw UsageError(QStringLiteral("--file and --threads belong to update-firmware"));
    }
    return options;
}

// The options are taken by value so that they live in the coroutine's frame across the awaits; the
// services are held by reference and must outlive the run. The queue is held by a QPointer and
// tested again after an await, because it can be destroyed while the coroutine is suspended.
QCoro::Task<int> run(Options options, FleetServices& services) {
    // GCC 12 mishandles string literals and braced lists in coroutine bodies: the texts, the
    // tasks and the printing live in plain functions.
    QPointer<TaskQueue> queue = services.taskQueue();
    auto discover = discovery(options, *queue);
    // Taken before the first await, so the report has the count whatever happens later.
    const quint64 addressCount = discover->addresses().size();
    MinersMap found;
    std::shared_ptr<BaseNotifiableTask> task;
    QMap<QString, QString> outcomes;
    std::exception_ptr failure;
    try {
        found = co_await queue->addTaskToQueue(discover);
        if (!found.isEmpty() && queue) {
            MinersMap targets = found;
            // For unlock the command's own task does the unlocking, so no quiet one goes ahead of
            // it and all the miners found are its targets.
            if (options.action != unlockAction) {
                auto unlock = quietUnlock(options, *queue, found);
                if (unlock) {
                    co_await queue->addTaskToQueue(unlock);
                    // Failures on single miners are read from the finished task here; they do not
                    // stop the command for the others.
                    targets = commandTargets(found, unlock, outcomes);
                }
            }
            // With no target left, no command is queued and the report shows the unlock failures
            // alone.
            if (!targets.isEmpty() && queue) {
                task = commandTask(options, *queue, targets);
                co_await queue->addTaskToQueue(task);
            }
        }
    } catch (...) {
        // Kept for the report instead of leaving the coroutine: the caller ends the event loop
        // only after it gets an exit code, so an escaping exception would leave the program
        // running.
        failure = std::current_exception();
    }
    co_return report(options, addressCount, found, task, outcomes, failure);
}
} // namespace DeviceCommand

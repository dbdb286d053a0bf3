#pragma once

// What the configure screen and its pages hand over to the rest of the program. The screens call
// these and never wait; the program binds them to the discovery service, tests to recorders.

#include "core/miners/miner_command.h"
#include "core/protocol/firmware/antminer_config_dto.h"
#include "core/util/firmware_archive.h"
#include "core/values/miner_values.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Fleet;
class TaskQueue;
class WorkerPool;
class BaseNotifiableTask;

struct ConfigureCommands {
    using Addresses = QStringList;
    using Pools = QList<std::optional<BaseMinerPool>>;

    // Every catalogue command the screens give without a form of their own (reboot, start, stop,
    // firmware removal, password and API key changes) goes this one way.
    std::function<void(Addresses, MinerCommand)> command;
    // Worker templates are expanded for each miner by the receiver.
    std::function<void(Addresses, Pools)> changePools;
    // `threadAmount` bounds the uploads running at once; 0 leaves only the general bound.
    std::function<void(FirmwareArchivePtr archive, Addresses, int threadAmount)> updateFirmware;
    // Opens and hashes a picked archive off the calling thread (it reads the whole file once).
    std::function<QCoro::Task<FirmwareArchivePtr>(QString path)> openFirmware;
    // Goes to every miner the discovery service knows.
    std::function<void(AntminerInputConfigDto)> cloneSettings;

    // Bound to the program's discovery service and its task queue; archives are opened on `pool`.
    static ConfigureCommands fromFleet(Fleet* service, WorkerPool* pool = nullptr);
};

// Opens and hashes the archive at `path` on one of `pool`'s workers and hands it back on the
// calling thread; opens it on the spot without a pool (the command line, tests).
QCoro::Task<FirmwareArchivePtr> openFirmwareArchive(WorkerPool* pool, QString path);

// The enabled ranges the clone reaches, for the clone page's "Where ips:".
QStringList enabledRangesOf(const Fleet* service);

#pragma once

// What the configure screen and its pages hand over to the rest of the program. The screens call
// these and never wait; the program binds them to the discovery service, tests to recorders.

#include "core/protocol/firmware/antminer_config_dto.h"
#include "core/values/miner_values.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Fleet;
class TaskQueue;
class BaseNotifiableTask;

struct ConfigureCommands {
    using Addresses = QStringList;
    using Pools = QList<std::optional<BaseMinerPool>>;

    std::function<void(Addresses)> reboot;
    std::function<void(Addresses)> start;
    std::function<void(Addresses)> stop;
    std::function<void(Addresses)> removeFirmware;
    std::function<void(QString current, Addresses, QString newPassword)> changePassword;
    std::function<void(QString key, QString description, Addresses)> addApiKey;
    std::function<void(QString key, Addresses)> removeApiKey;
    // Worker templates are expanded for each miner by the receiver.
    std::function<void(Addresses, Pools)> changePools;
    // `threadAmount` bounds the uploads running at once; 0 leaves only the general bound.
    std::function<void(QString filePath, Addresses, int threadAmount)> updateFirmware;
    // Goes to every miner the discovery service knows.
    std::function<void(AntminerInputConfigDto)> cloneSettings;

    // Bound to the program's discovery service and its task queue.
    static ConfigureCommands fromFleet(Fleet* service);
};

// The enabled ranges the clone reaches, for the clone page's "Where ips:".
QStringList enabledRangesOf(const Fleet* service);

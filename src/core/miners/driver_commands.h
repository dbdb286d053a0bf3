#pragma once

// Which commands of the catalogue each kind of miner takes, by the kind's name, for texts that
// tell the operator before he picks miners (the command line's help). The kinds answer from the
// same declaration their miners' supports() does.

#include "core/miners/miner_command.h"

#include <QList>
#include <QString>
#include <QStringList>

struct DriverCommands {
    QString name;
    bool (*takes)(CommandKind);
};

// Every kind of miner the program knows, in the order discovery asks them.
const QList<DriverCommands>& driverCommands();
// The names of the kinds that take the command, in that order.
QStringList driversTaking(CommandKind kind);

#include "core/miners/driver_commands.h"

#include "core/miners/antminer.h"
#include "core/miners/cgminer.h"

const QList<DriverCommands>& driverCommands() {
    static const QList<DriverCommands> drivers{
        {Cgminer::driverName, &Cgminer::takes},
        {Antminer::driverName, &Antminer::takes},
    };
    return drivers;
}

QStringList driversTaking(CommandKind kind) {
    QStringList names;
    for (const DriverCommands& driver : driverCommands()) {
        if (driver.takes(kind))
            names.append(driver.name);
    }
    return names;
}

#pragma once

#include "core/miners/miner_driver.h"

// The firmware's HTTP JSON API under /api/v1/: found through its info, refreshed through its
// summary and status; the driver that takes the operator's commands.
inline const QString firmwareDriverName = QStringLiteral("firmware-api");
MinerDriver firmwareDriver();

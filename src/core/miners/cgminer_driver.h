#pragma once

#include "core/miners/miner_driver.h"

// The cgminer API on TCP 4028: every device that runs cgminer answers it. Its miners are watched,
// not commanded. A device whose type names an Antminer is handed over to the firmware HTTP API.
inline const QString cgminerDriverName = QStringLiteral("cgminer");
MinerDriver cgminerDriver();

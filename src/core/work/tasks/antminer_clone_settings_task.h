#pragma once

#include "core/miners/antminer.h"
#include "core/protocol/firmware/antminer_config_dto.h"
#include "core/work/tasks/miner_command_tasks.h"

// Writes the chosen settings to every firmware miner of the map.
using AntminerCloneSettingsTask = AntminerCloneSettingsTaskOf<AntminerInputConfigDto, Antminer>;

#pragma once

#include "miners/antminer.h"
#include "protocol/firmware/antminer_config_dto.h"
#include "work/tasks/miner_command_tasks.h"

// Writes the chosen settings to every firmware miner of the map.
using AntminerCloneSettingsTask = AntminerCloneSettingsTaskOf<AntminerInputConfigDto, Antminer>;

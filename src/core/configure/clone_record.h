#pragma once

// Turning the ticked part of a miner's settings into the record that is written to the others.

#include "core/protocol/firmware/antminer_config_dto.h"

#include <QJsonObject>
#include <QString>
#include <optional>

struct CloneRecordResult {
    std::optional<AntminerInputConfigDto> record;
    // Why the ticked subset is no settings record: which group misses which required value.
    std::optional<QString> error;
};

// Reads the subset strictly; with `cloneLayout` and a layout at hand the record carries that
// layout, otherwise none.
CloneRecordResult readCloneRecord(const QJsonObject& selected,
                                  const std::optional<AntminerConfigLayoutDto>& layout, bool cloneLayout);

#pragma once

#include "core/protocol/cgminer/cgminer_info_dto.h"
#include "core/protocol/cgminer/cgminer_request_status_dto.h"
#include "core/protocol/cgminer/cgminer_stats_details_dto.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <optional>

// The whole reply to "stats". Element 0 of "STATS" is read as `info`, element 1 as `details`;
// further elements are kept in `stats` and not read.
class CgminerStatsDto {
public:
    // `info` and `details` are decoded from `stats` when not given (throws
    // cgminer_json::DecodeException when the element does not fit).
    CgminerStatsDto(std::optional<QJsonArray> stats, QList<CgminerRequestStatusDto> status,
                    std::optional<CgminerStatsDetailsDto> details = std::nullopt,
                    std::optional<CgminerInfoDto> info = std::nullopt);

    const QList<CgminerRequestStatusDto>& status() const { return status_; }
    const std::optional<QJsonArray>& stats() const { return stats_; }
    const std::optional<CgminerInfoDto>& info() const { return info_; }
    const std::optional<CgminerStatsDetailsDto>& details() const { return details_; }

    // "STATUS" is required (a list of status objects), "STATS" optional (a list).
    static CgminerStatsDto fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    // Each part that is given replaces the current one.
    CgminerStatsDto with(std::optional<CgminerStatsDetailsDto> details = std::nullopt,
                         std::optional<CgminerInfoDto> info = std::nullopt,
                         std::optional<QJsonArray> stats = std::nullopt,
                         std::optional<QList<CgminerRequestStatusDto>> status = std::nullopt) const;
    // The status of `other`, and its stats, info and details where it has them (else these).
    CgminerStatsDto copyNonNullsFrom(const CgminerStatsDto& other) const;

private:
    QList<CgminerRequestStatusDto> status_;
    std::optional<QJsonArray> stats_;
    std::optional<CgminerInfoDto> info_;
    std::optional<CgminerStatsDetailsDto> details_;
};

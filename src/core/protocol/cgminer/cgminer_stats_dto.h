#pragma once

#include "core/protocol/cgminer/cgminer_info_dto.h"
#include "core/protocol/cgminer/cgminer_request_status_dto.h"
#include "core/protocol/cgminer/cgminer_stats_details_dto.h"
#include "core/protocol/json/json_view.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <memory>
#include <optional>

// The whole reply to "stats". In the classic shape element 0 of "STATS" is read as `info` and
// element 1 as `details`; the newer stock firmware sends its info in a top-level "INFO" object and
// its readings in one "STATS" element with a "chain" list; an Avalon sends its readings in the
// "MM ID" texts of element 0 and no info. Other elements are kept in `stats` and not read. A part
// that does not fit leaves only its own readings absent.
//
// "STATS" and "INFO" are kept as the JSON text the device sent: nothing on the refresh path reads
// them again, so they become JSON values only when asked for.
class CgminerStatsDto {
public:
    // `info` and `details` are decoded from `infoObject` and `stats` when not given.
    CgminerStatsDto(std::optional<QJsonArray> stats, QList<CgminerRequestStatusDto> status,
                    std::optional<CgminerStatsDetailsDto> details = std::nullopt,
                    std::optional<CgminerInfoDto> info = std::nullopt,
                    std::optional<QJsonObject> infoObject = std::nullopt);

    const QList<CgminerRequestStatusDto>& status() const { return status_; }
    std::optional<QJsonArray> stats() const;
    const std::optional<CgminerInfoDto>& info() const { return info_; }
    // Null when the reply has no readings.
    const CgminerStatsDetailsDto* details() const { return details_.get(); }

    // "STATUS" is required (a list of status objects, or one status object), "STATS" optional (a
    // list), "INFO" optional (an object). Throws cgminer_json::DecodeException when "STATUS" is
    // missing or none of these, or a status has no "STATUS" text.
    static CgminerStatsDto fromJson(json::JsonRef json);
    // "STATUS" always as a list; "INFO" only when the reply had one.
    QJsonObject toJson() const;

    // Each part that is given replaces the current one.
    CgminerStatsDto with(std::optional<CgminerStatsDetailsDto> details = std::nullopt,
                         std::optional<CgminerInfoDto> info = std::nullopt,
                         std::optional<QJsonArray> stats = std::nullopt,
                         std::optional<QList<CgminerRequestStatusDto>> status = std::nullopt) const;
    // The status of `other`, and its stats, info and details where it has them (else these).
    CgminerStatsDto copyNonNullsFrom(const CgminerStatsDto& other) const;
    // The same, taking the parts of `other` instead of copying them (a refresh's reply).
    CgminerStatsDto copyNonNullsFrom(CgminerStatsDto&& other) const;

private:
    // Never changed once read, so shared: a reply passes through several hands on its way from the
    // socket to its miner, and each hand-over then moves one pointer instead of a hundred fields.
    using Details = std::shared_ptr<const CgminerStatsDetailsDto>;
    static Details boxed(std::optional<CgminerStatsDetailsDto> details);

    CgminerStatsDto(std::optional<QByteArray> statsText, QList<CgminerRequestStatusDto> status,
                    Details details, std::optional<CgminerInfoDto> info, std::optional<QByteArray> infoText);
    // Decodes `info` and `details` from these values where they are absent.
    void decodeMissing(json::JsonRef stats, json::JsonRef infoObject);
    // The same from the kept texts.
    void decodeMissingFromTexts();

    QList<CgminerRequestStatusDto> status_;
    std::optional<QByteArray> statsText_;
    std::optional<CgminerInfoDto> info_;
    Details details_;
    std::optional<QByteArray> infoText_;
};

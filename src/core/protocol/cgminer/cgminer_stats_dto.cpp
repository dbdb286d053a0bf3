#include "core/protocol/cgminer/cgminer_stats_dto.h"

#include "core/protocol/cgminer/strict_json.h"

namespace {
const QString statusKey = QStringLiteral("STATUS");
const QString statsKey = QStringLiteral("STATS");
} // namespace

CgminerStatsDto::CgminerStatsDto(std::optional<QJsonArray> stats, QList<CgminerRequestStatusDto> status,
                                 std::optional<CgminerStatsDetailsDto> details,
                                 std::optional<CgminerInfoDto> info)
    : status_(std::move(status)), stats_(std::move(stats)), info_(std::move(info)),
      details_(std::move(details)) {
    if (!info_ && stats_ && !stats_->isEmpty())
        info_ = CgminerInfoDto::fromJson(stats_->at(0));
    if (!details_ && stats_ && stats_->size() > 1)
        details_ = CgminerStatsDetailsDto::fromJson(stats_->at(1));
}

CgminerStatsDto CgminerStatsDto::fromJson(const QJsonObject& json) {
    const QJsonValue statusValue = json.value(statusKey);
    if (statusValue.isNull() || statusValue.isUndefined())
        cgminer_json::failMissing(statusKey);
    if (!statusValue.isArray())
        cgminer_json::failType(statusKey, "list");
    QList<CgminerRequestStatusDto> status;
    for (const QJsonValue& element : statusValue.toArray())
        status.append(CgminerRequestStatusDto::fromJson(element));

    const QJsonValue statsValue = json.value(statsKey);
    std::optional<QJsonArray> stats;
    if (!statsValue.isNull() && !statsValue.isUndefined()) {
        if (!statsValue.isArray())
            cgminer_json::failType(statsKey, "list");
        stats = statsValue.toArray();
    }
    return CgminerStatsDto(std::move(stats), std::move(status));
}

QJsonObject CgminerStatsDto::toJson() const {
    QJsonArray status;
    for (const auto& element : status_)
        status.append(element.toJson());
    return {{statusKey, status}, {statsKey, stats_ ? QJsonValue(*stats_) : QJsonValue(QJsonValue::Null)}};
}

CgminerStatsDto CgminerStatsDto::with(std::optional<CgminerStatsDetailsDto> details,
                                      std::optional<CgminerInfoDto> info, std::optional<QJsonArray> stats,
                                      std::optional<QList<CgminerRequestStatusDto>> status) const {
    return CgminerStatsDto(stats ? std::move(stats) : stats_, status ? std::move(*status) : status_,
                           details ? std::move(details) : details_, info ? std::move(info) : info_);
}

CgminerStatsDto CgminerStatsDto::copyNonNullsFrom(const CgminerStatsDto& other) const {
    return CgminerStatsDto(other.stats_ ? other.stats_ : stats_, other.status_,
                           other.details_ ? other.details_ : details_, other.info_ ? other.info_ : info_);
}

#include "core/protocol/cgminer/cgminer_stats_dto.h"

#include "core/protocol/cgminer/strict_json.h"

namespace {
const QString statusKey = QStringLiteral("STATUS");
const QString statsKey = QStringLiteral("STATS");
const QString infoKey = QStringLiteral("INFO");
} // namespace

CgminerStatsDto::CgminerStatsDto(std::optional<QJsonArray> stats, QList<CgminerRequestStatusDto> status,
                                 std::optional<CgminerStatsDetailsDto> details,
                                 std::optional<CgminerInfoDto> info, std::optional<QJsonObject> infoObject)
    : status_(std::move(status)), stats_(std::move(stats)), info_(std::move(info)),
      details_(std::move(details)), infoObject_(std::move(infoObject)) {
    if (!info_ && infoObject_)
        info_ = CgminerInfoDto::fromInfoJson(*infoObject_);
    if (!info_ && stats_ && !stats_->isEmpty() && stats_->at(0).isObject() &&
        !CgminerStatsDetailsDto::isReadingsElement(stats_->at(0).toObject()))
        info_ = CgminerInfoDto::fromJson(stats_->at(0));
    if (!details_ && stats_)
        details_ = CgminerStatsDetailsDto::fromStats(*stats_);
}

CgminerStatsDto CgminerStatsDto::fromJson(const QJsonObject& json) {
    const QJsonValue statusValue = json.value(statusKey);
    if (statusValue.isNull() || statusValue.isUndefined())
        cgminer_json::failMissing(statusKey);
    QList<CgminerRequestStatusDto> status;
    if (statusValue.isObject())
        status.append(CgminerRequestStatusDto::fromJson(statusValue));
    else if (statusValue.isArray())
        for (const QJsonValue& element : statusValue.toArray())
            status.append(CgminerRequestStatusDto::fromJson(element));
    else
        cgminer_json::failType(statusKey, "list or object");

    const QJsonValue statsValue = json.value(statsKey);
    std::optional<QJsonArray> stats;
    if (!statsValue.isNull() && !statsValue.isUndefined()) {
        if (!statsValue.isArray())
            cgminer_json::failType(statsKey, "list");
        stats = statsValue.toArray();
    }
    const QJsonValue infoValue = json.value(infoKey);
    std::optional<QJsonObject> info;
    if (infoValue.isObject())
        info = infoValue.toObject();
    return CgminerStatsDto(std::move(stats), std::move(status), std::nullopt, std::nullopt, std::move(info));
}

QJsonObject CgminerStatsDto::toJson() const {
    QJsonArray status;
    for (const auto& element : status_)
        status.append(element.toJson());
    QJsonObject json{{statusKey, status},
                     {statsKey, stats_ ? QJsonValue(*stats_) : QJsonValue(QJsonValue::Null)}};
    if (infoObject_)
        json.insert(infoKey, *infoObject_);
    return json;
}

CgminerStatsDto CgminerStatsDto::with(std::optional<CgminerStatsDetailsDto> details,
                                      std::optional<CgminerInfoDto> info, std::optional<QJsonArray> stats,
                                      std::optional<QList<CgminerRequestStatusDto>> status) const {
    return CgminerStatsDto(stats ? std::move(stats) : stats_, status ? std::move(*status) : status_,
                           details ? std::move(details) : details_, info ? std::move(info) : info_,
                           infoObject_);
}

CgminerStatsDto CgminerStatsDto::copyNonNullsFrom(const CgminerStatsDto& other) const {
    return CgminerStatsDto(other.stats_ ? other.stats_ : stats_, other.status_,
                           other.details_ ? other.details_ : details_, other.info_ ? other.info_ : info_,
                           other.infoObject_ ? other.infoObject_ : infoObject_);
}

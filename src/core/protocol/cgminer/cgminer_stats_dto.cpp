#include "core/protocol/cgminer/cgminer_stats_dto.h"

#include "core/protocol/cgminer/strict_json.h"

#include <QJsonDocument>

namespace {
const QString statusKey = QStringLiteral("STATUS");
const QString statsKey = QStringLiteral("STATS");
const QString infoKey = QStringLiteral("INFO");

// Works for an array or an object, since QJsonDocument takes both. Text made here is Qt's compact
// form with object keys sorted, whereas text stored by fromJson keeps the form of the reply.
template <typename T> std::optional<QByteArray> jsonTextOf(const std::optional<T>& value) {
    if (!value)
        return std::nullopt;
    return QJsonDocument(*value).toJson(QJsonDocument::Compact);
}

// A JsonView over a kept text, when there is one.
class KeptText {
public:
    // When the text is absent or can't be read, the value stays a default JsonRef, which
    // decodeMissing passes over because it checks the kinds first.
    explicit KeptText(const std::optional<QByteArray>& text) {
        if (text && view_.read(*text))
            value_ = view_.root();
    }
    json::JsonRef value() const { return value_; }

private:
    json::JsonView view_;
    json::JsonRef value_;
};
} // namespace

CgminerStatsDto::CgminerStatsDto(std::optional<QJsonArray> stats, QList<CgminerRequestStatusDto> status,
                                 std::optional<CgminerStatsDetailsDto> details,
                                 std::optional<CgminerInfoDto> info, std::optional<QJsonObject> infoObject)
    : CgminerStatsDto(jsonTextOf(stats), std::move(status), boxed(std::move(details)), std::move(info),
                      jsonTextOf(infoObject)) {
    decodeMissingFromTexts();
}

CgminerStatsDto::Details CgminerStatsDto::boxed(std::optional<CgminerStatsDetailsDto> details) {
    return details ? std::make_shared<const CgminerStatsDetailsDto>(std::move(*details)) : nullptr;
}

CgminerStatsDto::CgminerStatsDto(std::optional<QByteArray> statsText, QList<CgminerRequestStatusDto> status,
                                 Details details, std::optional<CgminerInfoDto> info,
                                 std::optional<QByteArray> infoText)
    : status_(std::move(status)), statsText_(std::move(statsText)), info_(std::move(info)),
      details_(std::move(details)), infoText_(std::move(infoText)) {}

void CgminerStatsDto::decodeMissingFromTexts() {
    // Info can come from either text but details only from "STATS". A record whose info can't be
    // found, such as an Avalon's, is therefore parsed again each time it is copied with changes.
    const bool infoMissing = !info_ && (infoText_ || statsText_);
    const bool detailsMissing = !details_ && statsText_;
    if (infoMissing || detailsMissing) {
        const KeptText stats(statsText_);
        const KeptText infoObject(infoText_);
        decodeMissing(stats.value(), infoObject.value());
    }
}

void CgminerStatsDto::decodeMissing(json::JsonRef stats, json::JsonRef infoObject) {
    if (!info_ && infoObject.isObject())
        info_ = CgminerInfoDto::fromInfoJson(infoObject);
    if (!info_ && stats.size() > 0) {
        const json::JsonRef first = stats.at(0);
        if (first.isObject() && !CgminerStatsDetailsDto::isReadingsElement(first))
            info_ = CgminerInfoDto::fromJson(first);
    }
    if (!details_ && stats.isArray())
        details_ = boxed(CgminerStatsDetailsDto::fromStats(stats));
}

CgminerStatsDto CgminerStatsDto::fromJson(json::JsonRef json) {
    const json::JsonRef statusValue = json.value(QLatin1StringView("STATUS"));
    if (statusValue.isNull() || statusValue.isUndefined())
        cgminer_json::failMissing(statusKey);
    QList<CgminerRequestStatusDto> status;
    if (statusValue.isObject()) {
        status.append(CgminerRequestStatusDto::fromJson(statusValue));
    } else if (statusValue.isArray()) {
        status.reserve(statusValue.size());
        for (const json::JsonRef element : statusValue.elements())
            status.append(CgminerRequestStatusDto::fromJson(element));
    } else {
        cgminer_json::failType(statusKey, "list or object");
    }

    const json::JsonRef stats = json.value(QLatin1StringView("STATS"));
    if (!stats.isNull() && !stats.isUndefined() && !stats.isArray())
        cgminer_json::failType(statsKey, "list");
    json::JsonRef info = json.value(QLatin1StringView("INFO"));
    if (!info.isObject())
        info = {};

    CgminerStatsDto record(stats.isArray() ? std::optional(stats.text().toByteArray()) : std::nullopt,
                           std::move(status), nullptr, std::nullopt,
                           info.isObject() ? std::optional(info.text().toByteArray()) : std::nullopt);
    record.decodeMissing(stats, info);
    return record;
}

std::optional<QJsonArray> CgminerStatsDto::stats() const {
    if (!statsText_)
        return std::nullopt;
    return QJsonDocument::fromJson(*statsText_).array();
}

QJsonObject CgminerStatsDto::toJson() const {
    QJsonArray status;
    for (const auto& element : status_)
        status.append(element.toJson());
    // "STATS" is written even when absent, as null, which fromJson reads back as absent.
    const auto kept = stats();
    QJsonObject json{{statusKey, status},
                     {statsKey, kept ? QJsonValue(*kept) : QJsonValue(QJsonValue::Null)}};
    if (infoText_)
        json.insert(infoKey, QJsonDocument::fromJson(*infoText_).object());
    return json;
}

CgminerStatsDto CgminerStatsDto::with(std::optional<CgminerStatsDetailsDto> details,
                                      std::optional<CgminerInfoDto> info, std::optional<QJsonArray> stats,
                                      std::optional<QList<CgminerRequestStatusDto>> status) const {
    CgminerStatsDto changed(stats ? jsonTextOf(stats) : statsText_, status ? std::move(*status) : status_,
                            details ? boxed(std::move(details)) : details_, info ? std::move(info) : info_,
                            infoText_);
    changed.decodeMissingFromTexts();
    return changed;
}

CgminerStatsDto CgminerStatsDto::copyNonNullsFrom(const CgminerStatsDto& other) const {
    return copyNonNullsFrom(CgminerStatsDto(other));
}

CgminerStatsDto CgminerStatsDto::copyNonNullsFrom(CgminerStatsDto&& other) const {
    CgminerStatsDto merged(other.statsText_ ? std::move(other.statsText_) : statsText_,
                           std::move(other.status_), other.details_ ? std::move(other.details_) : details_,
                           other.info_ ? std::move(other.info_) : info_,
                           other.infoText_ ? std::move(other.infoText_) : infoText_);
    merged.decodeMissingFromTexts();
    return merged;
}

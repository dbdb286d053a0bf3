#include "core/protocol/cgminer/cgminer_stats_details_dto.h"

#include "core/protocol/cgminer/double_to_string.h"
#include "core/protocol/cgminer/int_to_duration_json_helper.h"
#include "core/protocol/cgminer/strict_json.h"

#include <algorithm>
#include <limits>

namespace {
using R = CgminerStatsDetailsDto;

// "GHS 5s" comes as text from most devices and as a number from others; both are held as text.
struct TextOrNumber {
    static constexpr const char* name = "text or number";
    static std::optional<QString> read(const QJsonValue& value) {
        if (value.isString())
            return value.toString();
        if (value.isDouble())
            return cgminer_json::numberText(value);
        return std::nullopt;
    }
    static QJsonValue write(const QString& text) { return text; }
};

const std::vector<cgminer_json::Field<R>>& fields() {
    using cgminer_json::field;
    using Dts = DoubleToString::Converter;
    using Secs = IntToDurationJsonHelper::Converter;
    static const std::vector<cgminer_json::Field<R>> table = {
        field<Secs>(QStringLiteral("Elapsed"), &R::elapsed),
        field<TextOrNumber>(QStringLiteral("GHS 5s"), &R::ghs5s),
        field(QStringLiteral("GHS av"), &R::ghsAv),
        field(QStringLiteral("temp_sens1"), &R::tempSens1),
        field(QStringLiteral("temp_sens2"), &R::tempSens2),
        field(QStringLiteral("temp_sens3"), &R::tempSens3),
        field(QStringLiteral("temp1"), &R::temp1),
        field(QStringLiteral("temp2"), &R::temp2),
        field(QStringLiteral("temp3"), &R::temp3),
        field(QStringLiteral("temp2_1"), &R::temp2_1),
        field(QStringLiteral("temp2_2"), &R::temp2_2),
        field(QStringLiteral("temp2_3"), &R::temp2_3),
        field(QStringLiteral("temp3_1"), &R::temp3_1),
        field(QStringLiteral("temp3_2"), &R::temp3_2),
        field(QStringLiteral("temp3_3"), &R::temp3_3),
        field(QStringLiteral("temp_chip1"), &R::tempChip1),
        field(QStringLiteral("temp_chip2"), &R::tempChip2),
        field(QStringLiteral("temp_chip3"), &R::tempChip3),
        field(QStringLiteral("temp_pcb1"), &R::tempPcb1),
        field(QStringLiteral("temp_pcb2"), &R::tempPcb2),
        field(QStringLiteral("temp_pcb3"), &R::tempPcb3),
        field(QStringLiteral("chain_consumption1"), &R::chainConsumption1),
        field(QStringLiteral("chain_consumption2"), &R::chainConsumption2),
        field(QStringLiteral("chain_consumption3"), &R::chainConsumption3),
        field(QStringLiteral("chain_hw1"), &R::chainHw1),
        field(QStringLiteral("chain_hw2"), &R::chainHw2),
        field(QStringLiteral("chain_hw3"), &R::chainHw3),
        field(QStringLiteral("fan_num"), &R::fanNum),
        field(QStringLiteral("fan_mode"), &R::fanMode),
        field(QStringLiteral("fan_pwm"), &R::fanPwm),
        field(QStringLiteral("fan1"), &R::fan1),
        field(QStringLiteral("fan2"), &R::fan2),
        field(QStringLiteral("fan3"), &R::fan3),
        field(QStringLiteral("fan4"), &R::fan4),
        field<Dts>(QStringLiteral("chain_rateideal1"), &R::chainRateideal1),
        field<Dts>(QStringLiteral("chain_rateideal2"), &R::chainRateideal2),
        field<Dts>(QStringLiteral("chain_rateideal3"), &R::chainRateideal3),
        field<Dts>(QStringLiteral("chain_rate1"), &R::chainRate1),
        field<Dts>(QStringLiteral("chain_rate2"), &R::chainRate2),
        field<Dts>(QStringLiteral("chain_rate3"), &R::chainRate3),
        field(QStringLiteral("freq_avg1"), &R::freqAvg1),
        field(QStringLiteral("freq_avg2"), &R::freqAvg2),
        field(QStringLiteral("freq_avg3"), &R::freqAvg3),
        field(QStringLiteral("chain_vol1"), &R::chainVol1),
        field(QStringLiteral("chain_vol2"), &R::chainVol2),
        field(QStringLiteral("chain_vol3"), &R::chainVol3),
        field(QStringLiteral("state"), &R::state),
        field(QStringLiteral("total_rate"), &R::totalRate),
        field(QStringLiteral("total_rateideal"), &R::totalRateideal),
        field(QStringLiteral("total_acn"), &R::totalAcn),
        field(QStringLiteral("chain_state1"), &R::chainState1),
        field(QStringLiteral("chain_state2"), &R::chainState2),
        field(QStringLiteral("chain_state3"), &R::chainState3),
        field(QStringLiteral("chain_fault1"), &R::chainFault1),
        field(QStringLiteral("chain_fault2"), &R::chainFault2),
        field(QStringLiteral("chain_fault3"), &R::chainFault3),
        field(QStringLiteral("chain_acn1"), &R::chainAcn1),
        field(QStringLiteral("chain_acn2"), &R::chainAcn2),
        field(QStringLiteral("chain_acn3"), &R::chainAcn3),
    };
    return table;
}

// A piece of a "-"-joined temperature text: decimal digits with an optional sign, blanks around
// ignored.
std::optional<int> readTemperature(QStringView piece) {
    piece = piece.trimmed();
    if (piece.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const QChar c = piece[i];
        if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && (c == u'+' || c == u'-')))
            return std::nullopt;
    }
    bool ok = false;
    const int value = piece.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}
} // namespace

std::optional<TempRange>
CgminerStatsDetailsDto::getTempRangeFromStrings(const QList<std::optional<QString>>& texts) {
    std::vector<int> values;
    bool anyText = false;
    for (const auto& text : texts) {
        if (!text)
            continue;
        anyText = true;
        for (const QStringView piece : QStringView(*text).split(u'-')) {
            if (auto value = readTemperature(piece))
                values.push_back(*value);
        }
    }
    if (!anyText || values.empty())
        return std::nullopt;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return TempRange{.max = *high, .min = *low};
}

CgminerStatsDetailsDto CgminerStatsDetailsDto::fromJson(const QJsonValue& json) {
    R d = cgminer_json::readRecord(json, fields(), "STATS element 1");
    HrMeasure::normalize(
        HrMeasureEnum::gHs, [&d](HrMeasureEnum unit) { d.normalizedGhsUnits = unit; },
        [&d](double value) { d.normalizedGhsAv = value; }, d.ghsAv);
    d.chipTemp = getTempRangeFromStrings({d.tempChip1, d.tempChip2, d.tempChip3});
    d.pcbTemp = getTempRangeFromStrings({d.tempPcb1, d.tempPcb2, d.tempPcb3});
    for (const auto& fan : {d.fan1, d.fan2, d.fan3, d.fan4}) {
        if (fan)
            d.fans.append(Fan{*fan});
    }
    // Summed in 64 bits: readings near the int limit must not overflow; a total beyond it stops at
    // the limit.
    std::optional<qint64> total;
    for (const auto& chain : {d.chainConsumption1, d.chainConsumption2, d.chainConsumption3}) {
        if (chain)
            total = total.value_or(0) + *chain;
    }
    if (total)
        d.totalConsumption = static_cast<int>(
            std::clamp<qint64>(*total, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return d;
}

QJsonObject CgminerStatsDetailsDto::toJson() const {
    return cgminer_json::writeRecord(*this, fields());
}

#pragma once

#include "core/protocol/json/json_view.h"
#include "core/values/miner_values.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

// The device's readings: element 1 of the "STATS" array, the one element of the newer stock
// firmware (with its "chain" list) or the "MM ID" texts of an Avalon. Fields are the keys of
// element 1 in lower camel case ("temp_chip1" is tempChip1, "GHS av" is ghsAv); each is absent when
// the device leaves it out or sends another type. The derived fields at the end are computed once
// when the record is read, over every chain and fan number the device uses, and are not written
// back.
struct CgminerStatsDetailsDto {
    std::optional<std::chrono::microseconds> elapsed;
    // Held as text; a device that sends a number keeps that number's text form.
    std::optional<QString> ghs5s;
    std::optional<double> ghsAv;

    std::optional<QString> tempSens1, tempSens2, tempSens3;
    std::optional<int> temp1, temp2, temp3;
    std::optional<int> temp2_1, temp2_2, temp2_3;
    std::optional<int> temp3_1, temp3_2, temp3_3;
    // Per-chip temperatures of one chain, joined by "-".
    std::optional<QString> tempChip1, tempChip2, tempChip3;
    std::optional<QString> tempPcb1, tempPcb2, tempPcb3;
    // Watts per chain.
    std::optional<int> chainConsumption1, chainConsumption2, chainConsumption3;
    std::optional<int> chainHw1, chainHw2, chainHw3;
    std::optional<int> fanNum;
    std::optional<int> fanMode;
    std::optional<int> fanPwm;
    std::optional<int> fan1, fan2, fan3, fan4;
    std::optional<QString> chainRateideal1, chainRateideal2, chainRateideal3;
    std::optional<QString> chainRate1, chainRate2, chainRate3;
    std::optional<double> freqAvg1, freqAvg2, freqAvg3;
    std::optional<int> chainVol1, chainVol2, chainVol3;
    std::optional<QString> state;
    std::optional<double> totalRate;
    std::optional<double> totalRateideal;
    std::optional<int> totalAcn;
    std::optional<QString> chainState1, chainState2, chainState3;
    std::optional<QString> chainFault1, chainFault2, chainFault3;
    std::optional<int> chainAcn1, chainAcn2, chainAcn3;

    // Derived. The average hash rate in a unit that keeps it at most 1000 (absent without one).
    std::optional<double> normalizedGhsAv;
    HrMeasureEnum normalizedGhsUnits = HrMeasureEnum::gHs;
    std::optional<TempRange> chipTemp;
    std::optional<TempRange> pcbTemp;
    // In the order of the fan numbers.
    QList<Fan> fans;
    // Watts: the chains' sum, else the device's own total.
    std::optional<int> totalConsumption;
    // Hardware errors summed over the chains.
    std::optional<qint64> hwErrors;
    // The numbers of the chains the device reports (1, 2 and 4 on some models), ascending.
    QList<int> chainNumbers;

    // Element 1 of the classic reply. Throws cgminer_json::DecodeException only when it is not an
    // object.
    static CgminerStatsDetailsDto fromJson(json::JsonRef json);
    // The same reading done the plain way: one lookup per field of the table, then a second walk
    // over the keys for the derived readings. fromJson reads the element in one walk and must give
    // the same record.
    static CgminerStatsDetailsDto readFieldByField(json::JsonRef json);
    // The readings of a whole "STATS" list, from whichever element holds them in the device's
    // shape; absent when no element does.
    static std::optional<CgminerStatsDetailsDto> fromStats(json::JsonRef stats);
    // Whether a "STATS" element holds readings of the newer or the Avalon shape (and so no info).
    static bool isReadingsElement(json::JsonRef element);
    // Written in the classic element-1 form.
    QJsonObject toJson() const;

    // The lowest and highest of all temperatures in the "-"-joined texts; absent when no text is
    // present or none holds a number.
    static std::optional<TempRange> getTempRangeFromStrings(const QList<std::optional<QString>>& texts);
};

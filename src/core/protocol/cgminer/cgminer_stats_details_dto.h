#pragma once

#include "core/values/miner_values.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

// Element 1 of the "STATS" array: the device's readings. Fields are the keys in lower camel case
// ("temp_chip1" is tempChip1, "GHS av" is ghsAv); the derived fields at the end are computed once
// when the record is read and are not written back.
struct CgminerStatsDetailsDto {
    std::chrono::microseconds elapsed{0};
    // Held as text; a device that sends a number keeps that number's text form.
    QString ghs5s;
    double ghsAv = 0;

    std::optional<QString> tempSens1, tempSens2, tempSens3;
    std::optional<int> temp1, temp2, temp3;
    std::optional<int> temp2_1, temp2_2, temp2_3;
    std::optional<int> temp3_1, temp3_2, temp3_3;
    // Per-chip temperatures of one chain, joined by "-".
    std::optional<QString> tempChip1, tempChip2, tempChip3;
    std::optional<QString> tempPcb1, tempPcb2, tempPcb3;
    // Watts per chain.
    std::optional<int> chainConsumption1, chainConsumption2, chainConsumption3;
    int chainHw1 = 0, chainHw2 = 0, chainHw3 = 0;
    int fanNum = 0;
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

    // Derived.
    double normalizedGhsAv = 0;
    HrMeasureEnum normalizedGhsUnits = HrMeasureEnum::gHs;
    std::optional<TempRange> chipTemp;
    std::optional<TempRange> pcbTemp;
    QList<Fan> fans;
    std::optional<int> totalConsumption;

    // Throws cgminer_json::DecodeException when a required key is missing or a key has another type.
    static CgminerStatsDetailsDto fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    // The lowest and highest of all temperatures in the "-"-joined texts; absent when no text is
    // present or none holds a number.
    static std::optional<TempRange> getTempRangeFromStrings(const QList<std::optional<QString>>& texts);
};

#pragma once

#include "core/protocol/json/json_view.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// What the device is and which mining software runs on it: element 0 of the "STATS" array, or the
// top-level "INFO" object of the newer stock firmware. Every part is absent when the device does
// not send it as text.
struct CgminerInfoDto {
    // The "Type" text with the parenthesised part that names the software version cut out
    // ("Antminer S9 (cgminer 4.9.0)" gives "Antminer S9").
    std::optional<QString> type;
    std::optional<QString> miner;
    // The mining software's version, read from the first of "Cgminer", "CGMiner" and "BMMiner"
    // that holds text.
    std::optional<QString> sgMiner;
    std::optional<QString> compileTime;

    bool operator==(const CgminerInfoDto&) const = default;

    // Throws cgminer_json::DecodeException only when the value is not an object.
    static CgminerInfoDto fromJson(json::JsonRef json);
    // The newer "INFO" object: "type", "miner_version" (the software version) and "CompileTime".
    static CgminerInfoDto fromInfoJson(json::JsonRef json);
    // Always in the element-0 form, which fromJson reads back.
    QJsonObject toJson() const;

    // Removes "[ ]?\(.*<version>.*\)" from the type text. The version is used as a pattern, as
    // devices write it; a version that is not a valid pattern is matched literally instead.
    static QString cleanType(const QString& rawType, const QString& sgMiner);
};

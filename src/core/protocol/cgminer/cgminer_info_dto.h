#pragma once

#include <QJsonObject>
#include <QString>

// Element 0 of the "STATS" array: what the device is and which mining software runs on it.
struct CgminerInfoDto {
    // The "Type" text with the parenthesised part that names the software version cut out
    // ("Antminer S9 (cgminer 4.9.0)" gives "Antminer S9").
    QString type;
    QString miner;
    // The mining software's version, read from "Cgminer", else "CGMiner", else "BMMiner".
    QString sgMiner;
    QString compileTime;

    bool operator==(const CgminerInfoDto&) const = default;

    // Throws cgminer_json::DecodeException when a key is missing or of another type.
    static CgminerInfoDto fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    // Removes "[ ]?\(.*<version>.*\)" from the type text. The version is used as a pattern, as
    // devices write it; a version that is not a valid pattern is matched literally instead.
    static QString cleanType(const QString& rawType, const QString& sgMiner);
};

#pragma once

#include <QJsonObject>
#include <QString>

// One element of the "STATUS" array of a cgminer reply. Decoded and kept, never inspected: a reply
// whose status reports an error is used like any other.
struct CgminerRequestStatusDto {
    QString status; // one letter: S, I, W or E
    qint64 when = 0;
    qint64 code = 0;
    QString msg;
    QString description;

    bool operator==(const CgminerRequestStatusDto&) const = default;

    // Throws cgminer_json::DecodeException when a key is missing or of another type.
    static CgminerRequestStatusDto fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
};

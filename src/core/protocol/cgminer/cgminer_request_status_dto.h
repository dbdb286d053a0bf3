#pragma once

#include "core/protocol/json/json_view.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// One element of the "STATUS" array of a cgminer reply (or the one "STATUS" object of the newer
// stock firmware). Decoded and kept, never inspected: a reply whose status reports an error is used
// like any other. Only the status letter is required; the rest is absent when a device leaves it
// out or sends it as another type.
struct CgminerRequestStatusDto {
    QString status; // one letter: S, I, W or E
    std::optional<qint64> when;
    std::optional<qint64> code;
    std::optional<QString> msg;
    std::optional<QString> description;

    bool operator==(const CgminerRequestStatusDto&) const = default;

    // Throws cgminer_json::DecodeException when the value is no object or "STATUS" is not text.
    static CgminerRequestStatusDto fromJson(json::JsonRef json);
    QJsonObject toJson() const;
};

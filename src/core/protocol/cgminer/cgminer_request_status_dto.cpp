#include "core/protocol/cgminer/cgminer_request_status_dto.h"

#include "core/protocol/cgminer/strict_json.h"

namespace {
using R = CgminerRequestStatusDto;
const std::vector<cgminer_json::Field<R>>& fields() {
    using cgminer_json::field;
    static const std::vector<cgminer_json::Field<R>> table = {
        field(QStringLiteral("STATUS"), &R::status),
        field(QStringLiteral("When"), &R::when),
        field(QStringLiteral("Code"), &R::code),
        field(QStringLiteral("Msg"), &R::msg),
        field(QStringLiteral("Description"), &R::description),
    };
    return table;
}
} // namespace

CgminerRequestStatusDto CgminerRequestStatusDto::fromJson(json::JsonRef json) {
    return cgminer_json::readRecord(json, fields(), "STATUS element");
}

QJsonObject CgminerRequestStatusDto::toJson() const {
    return cgminer_json::writeRecord(*this, fields());
}

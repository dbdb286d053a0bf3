/*
 * Reads and writes one status record through a single table: fromJson and toJson both pass
 * statusFields(), so a key added or renamed there changes both directions together.
 */
#include "core/protocol/cgminer/cgminer_request_status_dto.h"

#include "core/protocol/cgminer/strict_json.h"

namespace {
using StatusRecord = CgminerRequestStatusDto;
const std::vector<cgminer_json::Field<StatusRecord>>& statusFields() {
    using cgminer_json::field;
    // Built on the first call and then shared. `status` is the one member that is not optional,
    // matching its being the one required key.
    static const std::vector<cgminer_json::Field<StatusRecord>> table = {
        field(QStringLiteral("STATUS"), &StatusRecord::status),
        field(QStringLiteral("When"), &StatusRecord::when),
        field(QStringLiteral("Code"), &StatusRecord::code),
        field(QStringLiteral("Msg"), &StatusRecord::msg),
        field(QStringLiteral("Description"), &StatusRecord::description),
    };
    return table;
}
} // namespace

CgminerRequestStatusDto CgminerRequestStatusDto::fromJson(json::JsonRef json) {
    return cgminer_json::readRecord(json, statusFields(), "STATUS element");
}

QJsonObject CgminerRequestStatusDto::toJson() const {
    return cgminer_json::writeRecord(*this, statusFields());
}

/*
 * Builds a miner's authentication header from a token or a key, and names the JSON members of the
 * credential records.
 */
#include "core/protocol/firmware/antminer_requests.h"

using json::field;

AuthHeader AuthHeader::fromTokenString(const QString& token) {
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
}

AuthHeader AuthHeader::apiKey(const QString& key) {
    return {{QStringLiteral("x-api-key"), key}};
}

// Compares case-sensitively, so the name must stay the one apiKey() writes.
bool AuthHeader::isApiKey() const {
    return header.first == QLatin1String("x-api-key");
}

VANTORQ_JSON_WRITER_FIELDS(AddApiKey, field("key", &AddApiKey::key),
                           field("description", &AddApiKey::description))

VANTORQ_JSON_WRITER_FIELDS(PasswordChange, field("current", &PasswordChange::current),
                           field("pw", &PasswordChange::pw))

#pragma once

// What the program sends to the firmware API besides settings: the authentication header a miner
// presents, and the records the credential dialogs produce.

#include "core/protocol/json/json_record.h"

#include <QMap>
#include <QString>
#include <optional>
#include <utility>

// The one header that authenticates a miner's requests. Holds a secret: never log it.
struct AuthHeader {
    std::pair<QString, QString> header;

    // "Authorization: Bearer <token>" for a token obtained with the device password.
    static AuthHeader fromTokenString(const QString& token);
    // "x-api-key: <key>" with the key as typed.
    static AuthHeader apiKey(const QString& key);

    QMap<QString, QString> toHeaders() const { return {{header.first, header.second}}; }
    // An API key, as opposed to a token obtained with the password.
    bool isApiKey() const;
    bool operator==(const AuthHeader&) const = default;
};

// Where a firmware request goes and how it authenticates: all a client call needs of a miner.
struct AntminerEndpoint {
    QString host;
    std::optional<AuthHeader> auth;

    QMap<QString, QString> headers() const { return auth ? auth->toHeaders() : QMap<QString, QString>{}; }
};

// Result of the add-API-key dialog.
struct AddApiKey {
    QString key;
    QString description;
    VANTORQ_JSON_WRITE_ONLY_RECORD(AddApiKey)
};

// Result of the change-password dialog: the password now set on the devices and the new one.
struct PasswordChange {
    QString current;
    QString pw;
    VANTORQ_JSON_WRITE_ONLY_RECORD(PasswordChange)
};

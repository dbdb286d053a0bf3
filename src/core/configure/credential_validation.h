#pragma once

// What the credential dialogs check before they close with a value.

#include <QString>
#include <optional>

inline const QString cannotBeEmptyText = QStringLiteral("Can not be empty");
constexpr int apiKeyLength = 32;

// The error of an API key as typed, or absent.
std::optional<QString> validateApiKey(const QString& key);

// The error of an API key that cannot go into a request header (it holds a control character, a
// line break say), or absent. The unlock dialog and the command line take any other key as given.
std::optional<QString> apiKeyControlCharacterError(const QString& key);

// Only a–z, A–Z and 0–9 can be entered in a key field.
QString filterApiKey(const QString& text);

struct AddApiKeyErrors {
    std::optional<QString> key;
    std::optional<QString> description;
    bool ok() const { return !key && !description; }
};
// Both fields are checked, so both errors can show at once. The description is checked as trimmed.
AddApiKeyErrors validateAddApiKey(const QString& key, const QString& description);

struct PasswordChangeErrors {
    std::optional<QString> current;
    std::optional<QString> newPassword;
    std::optional<QString> repeat;
    bool ok() const { return !current && !newPassword && !repeat; }
};
// Stops at the first failing check; passwords are compared exactly as typed.
PasswordChangeErrors validatePasswordChange(const QString& current, const QString& newPassword,
                                            const QString& repeat);

#include "core/configure/credential_validation.h"

#include "core/configure/input_filters.h"
#include "core/util/text_helpers.h"

#include <QRegularExpression>

std::optional<QString> validateApiKey(const QString& key) {
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9]{32}$"));
    if (key.isEmpty())
        return cannotBeEmptyText;
    // Length decides which message appears: 31 characters give the length text, while 32
    // characters including a dash give the invalid text.
    if (key.size() == apiKeyLength)
        return pattern.match(key).hasMatch() ? std::nullopt
                                             : std::optional<QString>(QStringLiteral("Api Key invalid"));
    return QStringLiteral("Api Key have to be 32 char len");
}

std::optional<QString> apiKeyControlCharacterError(const QString& key) {
    if (!hasControlCharacters(key))
        return std::nullopt;
    return QStringLiteral("The API key holds a control character (a line break, a tab or the like), which "
                          "a request cannot carry");
}

QString filterApiKey(const QString& text) {
    static const QRegularExpression allowed(QStringLiteral("[a-zA-Z0-9]"));
    return keepAllowedChars(text, allowed);
}

AddApiKeyErrors validateAddApiKey(const QString& key, const QString& description) {
    AddApiKeyErrors errors;
    errors.key = validateApiKey(key);
    if (description.trimmed().isEmpty())
        errors.description = cannotBeEmptyText;
    return errors;
}

PasswordChangeErrors validatePasswordChange(const QString& current, const QString& newPassword,
                                            const QString& repeat) {
    // The order decides the message: with current "a", new "a" and repeat "b", only the mismatch
    // is reported, not the reuse of the old password.
    PasswordChangeErrors errors;
    if (current.isEmpty())
        errors.current = cannotBeEmptyText;
    else if (newPassword.isEmpty())
        errors.newPassword = cannotBeEmptyText;
    else if (repeat.isEmpty())
        errors.repeat = cannotBeEmptyText;
    else if (newPassword != repeat)
        errors.repeat = QStringLiteral("New passwords does not match");
    else if (newPassword == current)
        errors.newPassword = QStringLiteral("New password is same as old");
    return errors;
}

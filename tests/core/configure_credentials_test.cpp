/*
 * Exercises the form checks for adding an API key and for changing a password, using tables of
 * inputs and expected errors. The key form judges its two fields independently and may report
 * both, while the password form reports one problem at a time. In both, an empty optional means
 * that the field has no complaint.
 */
#include "core/configure/credential_validation.h"

#include <gtest/gtest.h>

TEST(ConfigureCredentials, ApiKeyChecks) {
    const QString len = QStringLiteral("Api Key have to be 32 char len");
    struct Case {
        QString key;
        QString description;
        std::optional<QString> keyError;
        std::optional<QString> descriptionError;
    };
    // An empty key gets its own message instead of the length one. At 32 characters the content is
    // checked too, so 31 letters plus a dash are invalid. A description of blanks counts as empty,
    // but " x " passes.
    const std::vector<Case> cases = {
        {QString(31, u'a'), QStringLiteral("rack 4"), len, std::nullopt},
        {QString(33, u'a'), QStringLiteral("rack 4"), len, std::nullopt},
        {QString(), QStringLiteral("rack 4"), QStringLiteral("Can not be empty"), std::nullopt},
        {QString(32, u'a'), QStringLiteral("   "), std::nullopt, QStringLiteral("Can not be empty")},
        {QString(31, u'a'), QString(), len, QStringLiteral("Can not be empty")},
        {QString(31, u'a') + u'-', QStringLiteral("x"), QStringLiteral("Api Key invalid"), std::nullopt},
        {QStringLiteral("abcdefghijABCDEFGHIJ0123456789zZ"), QStringLiteral(" x "), std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto errors = validateAddApiKey(c.key, c.description);
        EXPECT_EQ(errors.key, c.keyError) << c.key.toStdString();
        EXPECT_EQ(errors.description, c.descriptionError) << c.description.toStdString();
        EXPECT_EQ(errors.ok(), !c.keyError && !c.descriptionError);
    }
    // Filtering drops characters silently instead of reporting them: the dash, blank, underscore,
    // accented letter and exclamation mark all go, and case is kept.
    EXPECT_EQ(filterApiKey(QStringLiteral("ab-C d_9é!")), QStringLiteral("abCd9"));
}

TEST(ConfigureCredentials, PasswordChangeStopsAtFirstProblem) {
    enum Where { none, current, fresh, repeat };
    struct Case {
        const char* current;
        const char* fresh;
        const char* repeat;
        Where where;
        const char* message;
    };
    // Rows follow the order of the checks: current, new, repeat. Nothing is trimmed, so " new" and
    // "new" do not match.
    const std::vector<Case> cases = {
        {"", "", "", current, "Can not be empty"},
        {"old", "", "", fresh, "Can not be empty"},
        {"old", "new", "", repeat, "Can not be empty"},
        {"old", "new", "NEW", repeat, "New passwords does not match"},
        {"old", "old", "old", fresh, "New password is same as old"},
        {"old", " new", "new", repeat, "New passwords does not match"},
        {"old", "new", "new", none, ""},
    };
    for (const auto& c : cases) {
        const auto errors = validatePasswordChange(c.current, c.fresh, c.repeat);
        const std::optional<QString> expected =
            c.where == none ? std::nullopt : std::optional<QString>(c.message);
        // The two fields not named by the row must be empty, which proves that checking stopped at
        // the first problem.
        EXPECT_EQ(errors.current, c.where == current ? expected : std::nullopt)
            << c.current << "/" << c.fresh << "/" << c.repeat;
        EXPECT_EQ(errors.newPassword, c.where == fresh ? expected : std::nullopt) << c.fresh;
        EXPECT_EQ(errors.repeat, c.where == repeat ? expected : std::nullopt) << c.repeat;
    }
}

/*
 * Drives the API key, password and confirmation dialogs with synthetic keys and clicks and checks
 * what the user would see and what the caller gets back. A test opens a dialog on a Host window
 * through a function that takes the answer callback, types into its fields, presses OK or
 * dismisses it, then reads the error labels and the captured answer. The answer may come only
 * after the event loop has run, so tests that expect one spin until it arrives. Bad input must
 * leave the dialog open with its message, and losing the application focus must not close it.
 */
#include "gui/configure/configure_dialogs.h"
#include "gui/configure/configure_widgets.h"
#include "gui/theme/app_style.h"
#include "support/test_support.h"

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// A shown window of 800 by 600 to open dialogs on. The size matters to the test that clicks
// outside the card: the point (5, 5) has to fall on the backdrop.
struct Host {
    QWidget window;
    Host() {
        window.resize(800, 600);
        window.show();
    }
};
} // namespace

// The key must have exactly 32 characters, and both fields are checked on the same OK, so the row
// with "ccccc" and no description expects two errors at once. The 33-character row works only
// while the field accepts the extra character; a length limit on the field would turn it into a
// valid key.
TEST(ConfigureDialogs, AddApiKeyValidationTable) {
    const QString len = QStringLiteral("Api Key have to be 32 char len");
    struct Case {
        QString typedKey;
        QString description;
        // No value means that the label must show no error.
        std::optional<QString> keyError;
        std::optional<QString> descriptionError;
    };
    const std::vector<Case> cases = {
        {QString(31, u'a'), "rack", len, std::nullopt},
        {QString(33, u'a'), "rack", len, std::nullopt},
        {QString(), "rack", QStringLiteral("Can not be empty"), std::nullopt},
        {QString(32, u'b'), "   ", std::nullopt, QStringLiteral("Can not be empty")},
        {QString(5, u'c'), "", len, QStringLiteral("Can not be empty")},
        {QString(32, u'd'), "  rack 7 ", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Host host;
        // The outer optional tells whether the callback ran, the inner one whether it brought a
        // value, since a dismissed dialog answers with nullopt. That is why the success check
        // dereferences twice.
        std::optional<std::optional<AddApiKey>> closed;
        auto* dialog =
            dialogAddApiKey(&host.window, 3, "S19", [&](std::optional<AddApiKey> v) { closed = v; });
        EXPECT_EQ(dialog->title(), QStringLiteral("Add Api Key for 3 miners\nS19"));
        QTest::keyClicks(dialog->keyField(), c.typedKey);
        QTest::keyClicks(dialog->descriptionField(), c.description);
        dialog->okButton()->click();
        EXPECT_EQ(dialog->keyError()->error(), c.keyError) << c.typedKey.size();
        EXPECT_EQ(dialog->descriptionError()->error(), c.descriptionError);
        const bool ok = !c.keyError && !c.descriptionError;
        // For refused input this condition already holds at the start, so only valid input has
        // something to wait for. The outcome of the wait is judged by the assertion below.
        spinUntil([&] { return closed.has_value() == ok; }, 500);
        ASSERT_EQ(closed.has_value(), ok);
        // The description typed as "  rack 7 " comes back trimmed, and one of three spaces counts
        // as empty for the same reason. After refused input the dialog is still open, so it is
        // dismissed while the variable its callback refers to still exists.
        if (ok)
            EXPECT_EQ(**closed, (AddApiKey{c.typedKey, QStringLiteral("rack 7")}));
        else
            dialog->reject();
    }
}

TEST(ConfigureDialogs, KeyFieldFiltersCountsAndClearsItsError) {
    Host host;
    auto* dialog = dialogRemoveApiKey(&host.window, 1, "S9", [](auto) {});
    // Adding and removing a key share one dialog class; without a description the accessor gives
    // null, so callers must not use it on a remove dialog.
    EXPECT_EQ(dialog->descriptionField(), nullptr);
    // Of the nine characters typed, the hyphen, space, underscore and exclamation mark are
    // dropped, which leaves "abcd9" and a counter of 5/32.
    QTest::keyClicks(dialog->keyField(), "ab-c d_!9");
    EXPECT_EQ(dialog->keyField()->text(), QStringLiteral("abcd9"));
    EXPECT_EQ(dialog->counter()->text(), QStringLiteral("5/32"));
    dialog->okButton()->click();
    EXPECT_TRUE(dialog->keyError()->error());
    // Six characters are still too few, yet the error goes: the length is judged again at the next
    // OK, not while typing.
    QTest::keyClicks(dialog->keyField(), "x");
    EXPECT_EQ(dialog->keyError()->error(), std::nullopt) << "any edit clears the error";
    dialog->reject();
}

// Only the first failed check is reported, in the order current, new, repeat, match, same as old.
// With all three fields empty just the first one complains, and "old" three times passes the match
// check before it is refused as unchanged. The comparison of "Secret" with "secret" shows that
// case counts.
TEST(ConfigureDialogs, PasswordChangeOrderAndHiddenInput) {
    struct Case {
        const char* current;
        const char* fresh;
        const char* repeat;
        int field; // 0 current, 1 new, 2 repeat, -1 none
        const char* message;
    };
    const std::vector<Case> cases = {
        {"", "", "", 0, "Can not be empty"},
        {"old", "", "", 1, "Can not be empty"},
        {"old", "new", "", 2, "Can not be empty"},
        {"old", "Secret", "secret", 2, "New passwords does not match"},
        {"old", "old", "old", 1, "New password is same as old"},
        {"old", "new", "new", -1, ""},
    };
    for (const auto& c : cases) {
        Host host;
        std::optional<PasswordChange> result;
        auto* dialog = dialogPasswordChange(&host.window, 2, "S19", [&](auto v) { result = v; });
        for (QLineEdit* field : {dialog->currentField(), dialog->newField(), dialog->repeatField()})
            EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        QTest::keyClicks(dialog->currentField(), c.current);
        QTest::keyClicks(dialog->newField(), c.fresh);
        QTest::keyClicks(dialog->repeatField(), c.repeat);
        dialog->okButton()->click();
        const QList<FieldErrorLabel*> errors = {dialog->currentError(), dialog->newError(),
                                                dialog->repeatError()};
        // Checks all three labels, so a message on the wrong field or a second message fails as
        // well. With field -1 no index matches and every label must be clear.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(errors[i]->error(), i == c.field ? std::optional<QString>(c.message) : std::nullopt)
                << c.current << "/" << c.fresh << "/" << c.repeat << " field " << i;
        if (c.field < 0) {
            spinUntil([&] { return result.has_value(); }, 500);
            EXPECT_EQ(result, (PasswordChange{"old", "new"}));
        } else {
            dialog->reject();
        }
    }
}

TEST(ConfigureDialogs, DismissalByAClickOutside) {
    Host host;
    // The credential dialogs close without a value on a click outside them.
    bool called = false;
    // Starts with a value so that the nullopt expected later can only have come from the callback.
    std::optional<AddApiKey> value = AddApiKey{"x", "y"};
    auto* add = dialogAddApiKey(&host.window, 1, "S19", [&](auto v) {
        called = true;
        value = v;
    });
    // A complete, valid key is in the field, so the click outside must discard real input rather
    // than submit it.
    QTest::keyClicks(add->keyField(), QString(32, u'a'));
    // A click on the card itself is no dismissal; one on the backdrop around it is.
    QTest::mouseClick(add, Qt::LeftButton, {}, add->card()->geometry().topLeft() + QPoint(4, 4));
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    EXPECT_TRUE(add->isVisible());
    // Guards the next click: if the card grew to cover this point, the click would land on the
    // card and the test would no longer try the backdrop.
    ASSERT_FALSE(add->card()->geometry().contains(QPoint(5, 5)));
    QTest::mouseClick(add, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(spinUntil([&] { return called; }, 1000));
    EXPECT_EQ(value, std::nullopt);

    // The confirmation does not: only its buttons close it, and closing otherwise means false.
    std::optional<bool> confirmed;
    auto* confirm =
        dialogConfirm(&host.window, "Reboot 2 miners?", "Reboot miner", [&](bool v) { confirmed = v; });
    // The negative position lies outside the confirmation's own rectangle, above and to the left
    // of it.
    QTest::mouseClick(confirm, Qt::LeftButton, {}, QPoint(-20, -20));
    QCoreApplication::processEvents();
    EXPECT_FALSE(confirmed.has_value());
    EXPECT_TRUE(confirm->isVisible());
    // Closing without either button still has to answer. The callback takes a plain bool, so there
    // is no separate value for a dismissal and it counts as a refusal.
    confirm->close();
    ASSERT_TRUE(spinUntil([&] { return confirmed.has_value(); }, 1000));
    EXPECT_FALSE(*confirmed);
}

// An operator who switches to a password manager to copy a key: the application loses the focus
// (and another window may take it). The dialog stays open with what was typed and still answers.
TEST(ConfigureDialogs, CredentialDialogsSurviveTheApplicationLosingFocus) {
    // Exactly 32 letters and digits, so it passes both the character filter and the length check
    // of the API key dialogs.
    const QString key = QStringLiteral("k3yFromThePasswordManager0123456");
    struct Case {
        const char* name;
        // Each opener turns its own answer type into one string, with "none" for a dismissal, so
        // that three different dialogs fit one table. A dialog that closed by itself would thus
        // leave "none" instead of the expected text.
        std::function<CredentialDialog*(QWidget*, std::optional<QString>&)> open;
        std::function<void(CredentialDialog*)> type;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"add",
         [](QWidget* w, std::optional<QString>& out) {
             return dialogAddApiKey(w, 2, "S19",
                                    [&out](auto v) { out = v ? v->key + "|" + v->description : "none"; });
         },
         [&](CredentialDialog* d) {
             QTest::keyClicks(static_cast<ApiKeyDialog*>(d)->keyField(), key);
             QTest::keyClicks(static_cast<ApiKeyDialog*>(d)->descriptionField(), "rack 4");
         },
         key + "|rack 4"},
        {"remove",
         [](QWidget* w, std::optional<QString>& out) {
             // The remove dialog has no description field, so its answer carries an empty one and
             // the expected text ends in the bare separator.
             return dialogRemoveApiKey(w, 2, "S19",
                                       [&out](auto v) { out = v ? v->key + "|" + v->description : "none"; });
         },
         [&](CredentialDialog* d) { QTest::keyClicks(static_cast<ApiKeyDialog*>(d)->keyField(), key); },
         key + "|"},
        {"password",
         [](QWidget* w, std::optional<QString>& out) {
             return dialogPasswordChange(w, 2, "S19",
                                         [&out](auto v) { out = v ? v->current + "|" + v->pw : "none"; });
         },
         [&](CredentialDialog* d) {
             auto* p = static_cast<PasswordChangeDialog*>(d);
             QTest::keyClicks(p->currentField(), "old");
             QTest::keyClicks(p->newField(), key);
             QTest::keyClicks(p->repeatField(), key);
         },
         "old|" + key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        std::optional<QString> answer;
        // QPointer turns null when the dialog is deleted, so the check further down can detect
        // that without touching a dangling pointer.
        QPointer<CredentialDialog> dialog = c.open(&host.window, answer);
        c.type(dialog);

        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        // Sent by hand because a test platform may not report a change of application focus when
        // another window is activated.
        QEvent deactivate(QEvent::ApplicationDeactivate);
        QCoreApplication::sendEvent(qApp, &deactivate);
        QTest::qWait(50);
        // Qt runs deleteLater() only from the event loop. Forcing those deletions here makes a
        // dialog that closed itself and scheduled its deletion show up as null below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(answer.has_value());
        dialog->okButton()->click();
        ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }, 1000));
        EXPECT_EQ(*answer, c.expected);
    }
}

// Hidden input shows "•", whatever the platform's own mask.
TEST(ConfigureDialogs, HiddenInputShowsBullets) {
    // The mask character belongs to the application's style, so the theme goes on before the
    // dialog is built. displayText() returns what is drawn, here five times U+2022 for "tulip",
    // where text() would return the password itself.
    applyAppTheme(*qApp);
    Host host;
    auto* dialog = dialogPasswordChange(&host.window, 1, "S19", [](auto) {});
    QTest::keyClicks(dialog->currentField(), "tulip");
    EXPECT_EQ(dialog->currentField()->displayText(), QString(5, QChar(0x2022)));
    dialog->reject();
}

// Text set through the accessibility interface (a screen reader, dictation, an autofill tool) is
// input like typed text: here it clears the error it answers, and OK takes it.
TEST(ConfigureDialogs, TextSetThroughAccessibilityCountsAsInput) {
    Host host;
    std::optional<AddApiKey> result;
    auto* dialog = dialogAddApiKey(&host.window, 1, "S19", [&](auto v) { result = v; });
    // OK on two empty fields raises both errors, so the later checks can see each of them go away.
    dialog->okButton()->click();
    ASSERT_TRUE(dialog->keyError()->error());
    ASSERT_TRUE(dialog->descriptionError()->error());

    const QString key(32, u'z');
    // The two fields take different accessibility routes on purpose: the key has its whole value
    // replaced, the description gets text inserted at position 0. Both must clear the error, and
    // the first must also update the counter.
    QAccessible::queryAccessibleInterface(dialog->keyField())->setText(QAccessible::Value, key);
    QAccessibleInterface* description = QAccessible::queryAccessibleInterface(dialog->descriptionField());
    ASSERT_TRUE(description->editableTextInterface());
    description->editableTextInterface()->insertText(0, QStringLiteral("rack 9"));
    EXPECT_EQ(dialog->keyError()->error(), std::nullopt);
    EXPECT_EQ(dialog->descriptionError()->error(), std::nullopt);
    EXPECT_EQ(dialog->counter()->text(), QStringLiteral("32/32"));
    dialog->okButton()->click();
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }, 1000));
    EXPECT_EQ(*result, (AddApiKey{key, QStringLiteral("rack 9")}));
}

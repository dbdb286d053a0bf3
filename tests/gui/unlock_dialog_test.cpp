/*
 * Drives the unlock dialog and the none-unlocked notice through their own fields, buttons and
 * keys, and checks what reaches the callback given at opening. No test waits after a click or a
 * key press, so the callback has to run before that call returns. Each unlock test reads the
 * outcome from a DialogRun, whose answer stays empty until the dialog has answered.
 */
#include "gui/dialog/unlock_dialog.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
// Opens the dialog and keeps its answer. The callback holds this object's address, so a DialogRun
// has to stay where it was made and outlive the dialog's answer.
struct DialogRun {
    std::optional<AuthData> answer;
    UnlockDialog* dialog = nullptr;
    DialogRun() {
        dialog = dialogUnlock(nullptr, [this](const AuthData& auth) { answer = auth; });
    }
};
} // namespace

TEST(UnlockDialog, OpensInPasswordModeWithSkipTicked) {
    DialogRun run;
    EXPECT_EQ(run.dialog->title(), QStringLiteral("Unlock miners password"));
    EXPECT_FALSE(run.dialog->useApiKey());
    EXPECT_TRUE(run.dialog->skipUnlockedBox()->isChecked());
    EXPECT_EQ(run.dialog->skipUnlockedBox()->text(), QStringLiteral("Skip unlocked miners"));
    // The unlock of miners found later, on unless the program's choice is off.
    EXPECT_TRUE(run.dialog->unlockNewMinersBox()->isChecked());
    EXPECT_EQ(run.dialog->unlockNewMinersBox()->text(), UnlockDialog::unlockNewMinersText);
    EXPECT_EQ(run.dialog->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(run.dialog->passwordField()->placeholderText(), QStringLiteral("Password"));
    // A widget counts as visible only when its parents are shown too, so this also proves that
    // dialogUnlock has shown the dialog before returning it.
    EXPECT_TRUE(run.dialog->passwordField()->isVisible());
    EXPECT_FALSE(run.dialog->apiKeyField()->isVisible());
    EXPECT_TRUE(run.dialog->isModal());
    // Ends the dialog while `run` still exists, since the callback writes into it.
    run.dialog->reject();
}

TEST(UnlockDialog, CancelAnswersEmptyTextsAndFalseEvenWhenTicked) {
    DialogRun run;
    QTest::keyClicks(run.dialog->passwordField(), QStringLiteral("tulip"));
    run.dialog->skipUnlockedBox()->setChecked(true);
    run.dialog->cancelButton()->click();
    ASSERT_TRUE(run.answer.has_value());
    // The typed password is dropped and the ticked skip box reads false, so a cancel cannot be
    // taken for a submitted form.
    EXPECT_EQ(*run.answer, (AuthData{QString(), QString(), false}));
}

TEST(UnlockDialog, EscapeCountsAsCancel) {
    DialogRun run;
    QTest::keyClicks(run.dialog->passwordField(), QStringLiteral("tulip"));
    // The key goes to the dialog itself, not to the field that was typed in.
    QTest::keyClick(run.dialog, Qt::Key_Escape);
    ASSERT_TRUE(run.answer.has_value());
    EXPECT_EQ(*run.answer, (AuthData{QString(), QString(), false}));
}

TEST(UnlockDialog, ApiKeyModeKeepsThePasswordAndOkReturnsBothAsTyped) {
    DialogRun run;
    // The spaces at both ends must come back in the answer: a password is not trimmed.
    QTest::keyClicks(run.dialog->passwordField(), QStringLiteral(" pass "));
    run.dialog->useApiKeyButton()->click();
    EXPECT_TRUE(run.dialog->useApiKey());
    EXPECT_EQ(run.dialog->title(), QStringLiteral("Paste api key"));
    EXPECT_TRUE(run.dialog->apiKeyField()->isVisible());
    EXPECT_FALSE(run.dialog->passwordField()->isVisible());
    EXPECT_EQ(run.dialog->apiKeyField()->echoMode(), QLineEdit::Normal);
    QTest::keyClicks(run.dialog->apiKeyField(), QStringLiteral("short"));
    // The box starts ticked, so unticking it is a real change and gives exactly one signal;
    // setting the state it already has would give none.
    QSignalSpy skipChanges(run.dialog, &UnlockDialog::skipUnlockedChanged);
    run.dialog->skipUnlockedBox()->setChecked(false);
    EXPECT_FALSE(run.dialog->skipUnlocked());
    ASSERT_EQ(skipChanges.size(), 1);
    EXPECT_FALSE(skipChanges.at(0).at(0).toBool());
    run.dialog->okButton()->click();
    ASSERT_TRUE(run.answer.has_value());
    EXPECT_EQ(*run.answer, (AuthData{QStringLiteral(" pass "), QStringLiteral("short"), false, true}));
}

TEST(UnlockDialog, AKeyWithALineBreakKeepsTheDialogOpenWithItsError) {
    DialogRun run;
    run.dialog->useApiKeyButton()->click();
    // A paste can bring a line break into the field; the key would end a request header there.
    run.dialog->apiKeyField()->setText(QStringLiteral("abcd\r\nX-Injected: 1"));
    run.dialog->okButton()->click();
    EXPECT_FALSE(run.answer.has_value());
    EXPECT_TRUE(run.dialog->isVisible());
    EXPECT_TRUE(run.dialog->apiKeyErrorLabel()->isVisible());
    EXPECT_TRUE(run.dialog->apiKeyErrorLabel()->text().contains(QStringLiteral("control character")));
    // Mended, the key goes back as typed.
    run.dialog->apiKeyField()->setText(QStringLiteral("abcd"));
    // Editing the key alone takes the error away, before OK is pressed again.
    EXPECT_FALSE(run.dialog->apiKeyErrorLabel()->isVisible());
    run.dialog->okButton()->click();
    ASSERT_TRUE(run.answer.has_value());
    EXPECT_EQ(run.answer->apiKey, QStringLiteral("abcd"));
}

TEST(UnlockDialog, EnterInTheFieldSubmits) {
    DialogRun run;
    QTest::keyClicks(run.dialog->passwordField(), QStringLiteral("tulip"));
    QTest::keyClick(run.dialog->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(run.answer.has_value());
    // The skip box was not touched, so its starting tick arrives as the third value, where the
    // test that unticks it expects false.
    EXPECT_EQ(*run.answer, (AuthData{QStringLiteral("tulip"), QString(), true, true}));
}

TEST(NoneUnlockedDialog, ShowsTheNoticeWithOneButton) {
    bool closed = false;
    auto* notice = dialogNoneUnlocked(nullptr, [&] { closed = true; });
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("No unlocked miners"));
    // Two line breaks, so the notice is three lines of text.
    EXPECT_EQ(NoneUnlockedDialog::messageText.count(u'\n'), 2);
    EXPECT_TRUE(notice->isModal());
    notice->okButton()->click();
    EXPECT_TRUE(closed);
}

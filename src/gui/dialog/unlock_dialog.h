#pragma once

// The unlock dialog (password or API key, whether to leave unlocked miners alone, and whether the
// miners found later in the scanned ranges get the same credentials) and the
// notice shown when no miner is unlocked. Both are modal and are not dismissed by a click
// outside; each reports its result through a callback once it is closed.

#include "core/configure/use_api_key_choice.h"

#include <QDialog>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// What the unlock dialog answers.
struct AuthData {
    QString password;
    QString apiKey;
    bool skipUnlocked = false;
    // On OK: whether miners found later inside the enabled ranges are unlocked with the same
    // credentials; absent when the dialog was cancelled (the choice stays as it was).
    std::optional<bool> unlockNewMiners = std::nullopt;
    bool operator==(const AuthData&) const = default;
};

class UnlockDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString passwordTitle = QStringLiteral("Unlock miners password");
    static inline const QString apiKeyTitle = QStringLiteral("Paste api key");

    static inline const QString unlockNewMinersText =
        QStringLiteral("Also unlock miners found later in the enabled ranges");

    // `unlockNewMiners`: the first state of its box (the program's current choice).
    explicit UnlockDialog(QWidget* parent = nullptr, bool unlockNewMiners = true);
    ~UnlockDialog() override;

    // The answer: the texts as typed and the choice on OK; empty texts and false otherwise.
    AuthData authData() const { return result_; }
    QString title() const;
    bool useApiKey() const { return useApiKey_.state(); }

    QLineEdit* passwordField() const { return password_; }
    QLineEdit* apiKeyField() const { return apiKey_; }
    // The API key's error, shown when OK is pressed with a key no request can carry.
    QLabel* apiKeyErrorLabel() const { return apiKeyError_; }
    QPushButton* useApiKeyButton() const { return useApiKeyButton_; }
    QCheckBox* skipUnlockedBox() const { return skipUnlocked_; }
    QCheckBox* unlockNewMinersBox() const { return unlockNewMiners_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The box's state, ticked at first; skipUnlockedChanged() on every change.
    bool skipUnlocked() const;

    void accept() override;
    void reject() override;

Q_SIGNALS:
    void skipUnlockedChanged(bool skipUnlocked);

private:
    void showMode(bool useApiKey);

    UseApiKeyChoice useApiKey_;
    QLabel* title_;
    QStackedWidget* bodies_;
    QLineEdit* password_;
    QLineEdit* apiKey_;
    QLabel* apiKeyError_;
    QPushButton* useApiKeyButton_;
    QCheckBox* skipUnlocked_;
    QCheckBox* unlockNewMiners_;
    QPushButton* ok_;
    QPushButton* cancel_;
    AuthData result_;
};

// Opens the unlock dialog over `parent`; `onClosed` gets its answer (the Cancel answer when it is
// closed any other way). Returns the open dialog.
UnlockDialog* dialogUnlock(QWidget* parent, std::function<void(const AuthData&)> onClosed,
                           bool unlockNewMiners = true);

class NoneUnlockedDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString titleText = QStringLiteral("No unlocked miners");
    static inline const QString messageText = QStringLiteral(
        "Unlock some miners first to change settings.\nYou can use different passwords\none by one to "
        "unlock all miners");
    explicit NoneUnlockedDialog(QWidget* parent = nullptr);
    QPushButton* okButton() const { return ok_; }

private:
    QPushButton* ok_;
};

// Opens the notice that no miner is unlocked; `onClosed` runs when it is closed.
NoneUnlockedDialog* dialogNoneUnlocked(QWidget* parent, std::function<void()> onClosed = {});

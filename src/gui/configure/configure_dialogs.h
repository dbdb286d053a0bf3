#pragma once

// The dialogs of the configure screen: a yes/no confirmation and the three credential dialogs.
// Each is modal, opens with open() and reports once through its callback when it closes. The
// credential dialogs check their fields first and stay open while anything is wrong; a click
// outside their card dismisses them without a value.

#include "core/protocol/firmware/antminer_requests.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>

class FieldErrorLabel;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmDialog(const QString& message, const QString& title, QWidget* parent = nullptr);
    QString title() const;
    QString message() const;
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QLabel* title_;
    QLabel* message_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// Closed in any other way than OK, the answer is false.
ConfirmDialog* dialogConfirm(QWidget* context, const QString& message, const QString& title,
                             std::function<void(bool)> onClosed);

// The base of the three credential dialogs: a modal dialog whose card (title inside, Cancel and OK)
// sits centred on a dimmed backdrop covering the calling window. A click on the backdrop closes it
// without a value; switching to another application leaves it open with what was typed.
class CredentialDialog : public QDialog {
    Q_OBJECT
public:
    QString title() const;
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The card that holds the title, the fields and the buttons.
    QFrame* card() const { return card_; }
    // Covers the window of `context` (following its moves and resizes) and opens.
    void openOver(QWidget* context);

protected:
    CredentialDialog(const QString& title, QWidget* parent);
    void addField(QWidget* field);
    // Called by OK; closes with accept() when the input is valid.
    virtual void submit() = 0;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void coverHost();

    QFrame* card_;
    QLabel* title_;
    QPushButton* ok_;
    QPushButton* cancel_;
    class QVBoxLayout* fields_;
    QPointer<QWidget> host_;
};

// The add (with description) and remove (key only) API key dialogs.
class ApiKeyDialog : public CredentialDialog {
    Q_OBJECT
public:
    ApiKeyDialog(bool withDescription, int count, const QString& model, QWidget* parent = nullptr);

    QLineEdit* keyField() const { return key_; }
    QLineEdit* descriptionField() const { return description_; }
    FieldErrorLabel* keyError() const { return keyError_; }
    FieldErrorLabel* descriptionError() const { return descriptionError_; }
    QLabel* counter() const { return counter_; }
    std::optional<AddApiKey> answer() const { return result_; }

protected:
    void submit() override;

private:
    bool withDescription_;
    QLineEdit* key_;
    QLabel* counter_;
    FieldErrorLabel* keyError_;
    QLineEdit* description_ = nullptr;
    FieldErrorLabel* descriptionError_ = nullptr;
    std::optional<AddApiKey> result_;
};

class PasswordChangeDialog : public CredentialDialog {
    Q_OBJECT
public:
    PasswordChangeDialog(int count, const QString& model, QWidget* parent = nullptr);

    QLineEdit* currentField() const { return current_; }
    QLineEdit* newField() const { return new_; }
    QLineEdit* repeatField() const { return repeat_; }
    FieldErrorLabel* currentError() const { return currentError_; }
    FieldErrorLabel* newError() const { return newError_; }
    FieldErrorLabel* repeatError() const { return repeatError_; }
    std::optional<PasswordChange> answer() const { return result_; }

protected:
    void submit() override;

private:
    QLineEdit* current_;
    QLineEdit* new_;
    QLineEdit* repeat_;
    FieldErrorLabel* currentError_;
    FieldErrorLabel* newError_;
    FieldErrorLabel* repeatError_;
    std::optional<PasswordChange> result_;
};

ApiKeyDialog* dialogAddApiKey(QWidget* context, int count, const QString& model,
                              std::function<void(std::optional<AddApiKey>)> onClosed);
ApiKeyDialog* dialogRemoveApiKey(QWidget* context, int count, const QString& model,
                                 std::function<void(std::optional<AddApiKey>)> onClosed);
PasswordChangeDialog* dialogPasswordChange(QWidget* context, int count, const QString& model,
                                           std::function<void(std::optional<PasswordChange>)> onClosed);

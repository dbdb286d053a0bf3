#include "gui/dialog/unlock_dialog.h"

#include "core/configure/credential_validation.h"
#include "gui/component/plain_label.h"
#include "gui/theme/palette.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
QLabel* titleLabel(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey900.name()));
    return label;
}

void noSuggestions(QLineEdit* field, bool secret) {
    Qt::InputMethodHints hints = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    if (secret)
        hints |= Qt::ImhSensitiveData | Qt::ImhHiddenText;
    // This replaces the field's whole set of hints, including those setEchoMode() has turned on,
    // so the secret flags are given again here.
    field->setInputMethodHints(hints);
}
} // namespace

UnlockDialog::UnlockDialog(QWidget* parent, bool unlockNewMiners) : QDialog(parent) {
    setModal(true);
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);

    title_ = titleLabel(passwordTitle, this);
    layout->addWidget(title_);

    bodies_ = new QStackedWidget(this);
    // Password mode: the field and the switch to API-key mode.
    auto* passwordBody = new QWidget(bodies_);
    auto* passwordLayout = new QVBoxLayout(passwordBody);
    passwordLayout->setContentsMargins(0, 0, 0, 0);
    password_ = new QLineEdit(passwordBody);
    password_->setPlaceholderText(QStringLiteral("Password"));
    password_->setAccessibleName(QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);
    noSuggestions(password_, true);
    useApiKeyButton_ = new QPushButton(QStringLiteral("Use Api Key"), passwordBody);
    useApiKeyButton_->setFlat(true);
    useApiKeyButton_->setAutoDefault(false);
    useApiKeyButton_->setCursor(Qt::PointingHandCursor);
    useApiKeyButton_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 0; "
                                                   "text-align: left; } QPushButton:hover { text-decoration: "
                                                   "underline; }")
                                        .arg(Palette::blueGrey700.name()));
    passwordLayout->addWidget(password_);
    passwordLayout->addWidget(useApiKeyButton_, 0, Qt::AlignLeft);
    // API-key mode: the note and the key field.
    auto* apiKeyBody = new QWidget(bodies_);
    auto* apiKeyLayout = new QVBoxLayout(apiKeyBody);
    apiKeyLayout->setContentsMargins(0, 0, 0, 0);
    auto* note = plainLabel(QStringLiteral("Api key is 32 chars length string"), apiKeyBody);
    QFont noteFont = note->font();
    noteFont.setPointSizeF(noteFont.pointSizeF() * 0.85);
    note->setFont(noteFont);
    note->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::grey600.name()));
    apiKey_ = new QLineEdit(apiKeyBody);
    apiKey_->setPlaceholderText(QStringLiteral("Api Key"));
    apiKey_->setAccessibleName(QStringLiteral("Api Key"));
    noSuggestions(apiKey_, false);
    apiKeyError_ = plainLabel(apiKeyBody);
    apiKeyError_->setTextFormat(Qt::PlainText);
    apiKeyError_->setWordWrap(true);
    apiKeyError_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::red.name()));
    apiKeyError_->hide();
    connect(apiKey_, &QLineEdit::textChanged, apiKeyError_, &QLabel::hide);
    apiKeyLayout->addWidget(note);
    apiKeyLayout->addWidget(apiKey_);
    apiKeyLayout->addWidget(apiKeyError_);
    apiKeyLayout->addStretch(1);
    bodies_->addWidget(passwordBody);
    bodies_->addWidget(apiKeyBody);
    layout->addWidget(bodies_);

    skipUnlocked_ = new QCheckBox(QStringLiteral("Skip unlocked miners"), this);
    skipUnlocked_->setChecked(true);
    connect(skipUnlocked_, &QCheckBox::toggled, this, &UnlockDialog::skipUnlockedChanged);
    layout->addWidget(skipUnlocked_);
    // The quiet unlock of newly found miners, visible and switchable where credentials are given.
    unlockNewMiners_ = new QCheckBox(unlockNewMinersText, this);
    unlockNewMiners_->setChecked(unlockNewMiners);
    unlockNewMiners_->setToolTip(
        QStringLiteral("Miners found later outside the ranges enabled now are never sent these credentials"));
    layout->addWidget(unlockNewMiners_);

    auto* buttons = new QDialogButtonBox(this);
    cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &UnlockDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &UnlockDialog::reject);
    layout->addWidget(buttons);

    // Enter in either field submits.
    connect(password_, &QLineEdit::returnPressed, this, &UnlockDialog::accept);
    connect(apiKey_, &QLineEdit::returnPressed, this, &UnlockDialog::accept);
    // There is no way back to password mode while the dialog is open.
    connect(useApiKeyButton_, &QPushButton::clicked, this, [this] { useApiKey_.set(true); });
    connect(&useApiKey_, &UseApiKeyChoice::stateChanged, this, &UnlockDialog::showMode);
    showMode(false);
}

UnlockDialog::~UnlockDialog() = default;

// Reads the box as it is now, while authData() keeps the value captured when the dialog was
// closed.
bool UnlockDialog::skipUnlocked() const {
    return skipUnlocked_->isChecked();
}

QString UnlockDialog::title() const {
    return title_->text();
}

void UnlockDialog::showMode(bool useApiKey) {
    const QString text = useApiKey ? apiKeyTitle : passwordTitle;
    title_->setText(text);
    setWindowTitle(text);
    bodies_->setCurrentIndex(useApiKey ? 1 : 0);
    (useApiKey ? apiKey_ : password_)->setFocus();
}

void UnlockDialog::accept() {
    // The texts go back exactly as typed, whichever mode is showing; only a key that no request
    // header can carry (a pasted line break, say) keeps the dialog open with its error.
    if (const auto error = apiKeyControlCharacterError(apiKey_->text())) {
        useApiKey_.set(true);
        apiKeyError_->setText(*error);
        apiKeyError_->show();
        apiKey_->setFocus();
        return;
    }
    result_ = AuthData{password_->text(), apiKey_->text(), skipUnlocked(), unlockNewMiners_->isChecked()};
    QDialog::accept();
}

// Cancel, Escape and the window's close button all end up here, so typed texts are dropped and
// skipUnlocked is false even with the box ticked.
void UnlockDialog::reject() {
    result_ = AuthData{QString(), QString(), false};
    QDialog::reject();
}

UnlockDialog* dialogUnlock(QWidget* parent, std::function<void(const AuthData&)> onClosed,
                           bool unlockNewMiners) {
    auto* dialog = new UnlockDialog(parent, unlockNewMiners);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, onClosed = std::move(onClosed)](int) {
        if (onClosed)
            onClosed(dialog->authData());
    });
    dialog->open();
    dialog->passwordField()->setFocus();
    return dialog;
}

NoneUnlockedDialog::NoneUnlockedDialog(QWidget* parent) : QDialog(parent) {
    setModal(true);
    setWindowTitle(titleText);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    layout->addWidget(titleLabel(titleText, this));
    auto* message = plainLabel(messageText, this);
    message->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey800.name()));
    layout->addWidget(message);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

NoneUnlockedDialog* dialogNoneUnlocked(QWidget* parent, std::function<void()> onClosed) {
    auto* dialog = new NoneUnlockedDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The result code is ignored, so OK, Escape and the close button all run the callback; an
    // empty one is skipped.
    QObject::connect(dialog, &QDialog::finished, dialog, [onClosed = std::move(onClosed)](int) {
        if (onClosed)
            onClosed();
    });
    dialog->open();
    return dialog;
}

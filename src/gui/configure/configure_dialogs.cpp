#include "gui/configure/configure_dialogs.h"

#include "core/configure/credential_validation.h"
#include "gui/component/plain_label.h"
#include "gui/component/text_input.h"
#include "gui/configure/configure_widgets.h"
#include "gui/theme/palette.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// Hands both buttons back through the reference parameters; the returned box is what the callers
// connect and lay out.
QDialogButtonBox* cancelOkButtons(QWidget* parent, QPushButton*& cancel, QPushButton*& ok) {
    auto* buttons = new QDialogButtonBox(parent);
    cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    // As the default button, OK also reacts to Enter in the dialog.
    ok->setDefault(true);
    return buttons;
}

// Gives a two-line title: "Change password", 3 and a model become "Change password for 3 miners"
// with the model on the second line.
QString countTitle(const QString& what, int count, const QString& model) {
    return what + QStringLiteral(" for ") + QString::number(count) + QStringLiteral(" miners\n") + model;
}

// A labelled field with its error line; the label doubles as the accessible name.
QLineEdit* labelledField(QWidget* parent, QVBoxLayout* into, const QString& label, FieldErrorLabel*& error,
                         bool secret) {
    auto* caption = plainLabel(label, parent);
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey700.name()));
    auto* field = new QLineEdit(parent);
    field->setAccessibleName(label);
    caption->setBuddy(field);
    plainInput(field, secret);
    error = new FieldErrorLabel(parent);
    into->addWidget(caption);
    into->addWidget(field);
    into->addWidget(error);
    into->addSpacing(4);
    // Any edit clears that field's error.
    onTextInput(field, error, [error](const QString&) { error->setError(std::nullopt); });
    return field;
}
} // namespace

ConfirmDialog::ConfirmDialog(const QString& message, const QString& title, QWidget* parent)
    : QDialog(parent) {
    setModal(true);
    setWindowTitle(title);
    setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    title_ = headingLabel(title, this);
    message_ = plainLabel(message, this);
    message_->setWordWrap(true);
    layout->addWidget(title_);
    layout->addWidget(message_);
    auto* buttons = cancelOkButtons(this, cancel_, ok_);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString ConfirmDialog::title() const {
    return title_->text();
}
QString ConfirmDialog::message() const {
    return message_->text();
}

// The returned dialog deletes itself after closing, so callers must not keep the pointer beyond
// that. An empty callback is allowed.
ConfirmDialog* dialogConfirm(QWidget* context, const QString& message, const QString& title,
                             std::function<void(bool)> onClosed) {
    auto* dialog = new ConfirmDialog(message, title, context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Escape and the window's close button end in a rejected result, which is reported as false
    // just like Cancel.
    QObject::connect(dialog, &QDialog::finished, dialog, [onClosed = std::move(onClosed)](int result) {
        if (onClosed)
            onClosed(result == QDialog::Accepted);
    });
    dialog->open();
    return dialog;
}

CredentialDialog::CredentialDialog(const QString& title, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    // An ordinary modal window, not a popup: a popup closes whenever the application loses the
    // focus, taking what was typed with it (an operator who fetches a key from a password manager
    // would lose the dialog). The dialog covers its window with a dimmed backdrop around the card.
    setModal(true);
    setWindowTitle(title);
    // Needed for the half-transparent backdrop: without it the window's background would be opaque
    // and hide the window below.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = new QFrame(this);
    // The style sheet selects by this name, so the border and background apply to the card and not
    // to the frames and labels inside it.
    card_->setObjectName(QStringLiteral("credentialDialog"));
    card_->setMinimumWidth(420);
    card_->setMaximumWidth(480);
    card_->setStyleSheet(QStringLiteral("QFrame#credentialDialog { background: white; border: 1px solid %1; "
                                        "border-radius: 4px; }")
                             .arg(Palette::blueGrey200.name()));
    outer->addWidget(card_, 0, Qt::AlignCenter);
    auto* layout = new QVBoxLayout(card_);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    title_ = headingLabel(title, card_);
    layout->addWidget(title_);
    // Left empty here; the derived constructors fill it through addField, which places their
    // fields between the title and the buttons.
    fields_ = new QVBoxLayout;
    fields_->setSpacing(4);
    layout->addLayout(fields_);
    auto* buttons = cancelOkButtons(card_, cancel_, ok_);
    // OK goes to submit() and not to accept(), which is what keeps the dialog open on invalid
    // input. The virtual call happens at click time, when the derived object is complete.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { submit(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString CredentialDialog::title() const {
    return title_->text();
}

void CredentialDialog::addField(QWidget* field) {
    fields_->addWidget(field);
}

// Call this instead of open(), since it also sizes the backdrop. With a null context the dialog
// has no host and is centred on the primary screen.
void CredentialDialog::openOver(QWidget* context) {
    host_ = context ? context->window() : nullptr;
    if (host_)
        host_->installEventFilter(this);
    coverHost();
    open();
}

void CredentialDialog::coverHost() {
    if (host_) {
        // Both are top-level windows, so their geometries share screen coordinates and can be
        // copied directly.
        setGeometry(host_->geometry());
        return;
    }
    adjustSize();
    // Subtracting the dialog's own centre gives its top left corner: a 480x300 dialog on a
    // 1920x1040 area at the origin moves to (959-239, 519-149) = (720, 370).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Only observes the host: the event is passed on to the base class, so the host still handles its
// own moves and resizes.
bool CredentialDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        coverHost();
    return QDialog::eventFilter(watched, event);
}

void CredentialDialog::mousePressEvent(QMouseEvent* event) {
    // A click on the backdrop, outside the card, dismisses the dialog without a value.
    if (!card_->geometry().contains(event->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CredentialDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Black with alpha 0x60, 96 of 255, darkens the host by about 38 percent and leaves it
    // visible.
    painter.fillRect(rect(), QColor(0, 0, 0, 0x60));
}

ApiKeyDialog::ApiKeyDialog(bool withDescription, int count, const QString& model, QWidget* parent)
    : CredentialDialog(
          countTitle(withDescription ? QStringLiteral("Add Api Key") : QStringLiteral("Remove Api Key"),
                     count, model),
          parent),
      withDescription_(withDescription) {
    auto* fields = new QWidget(this);
    auto* layout = new QVBoxLayout(fields);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    key_ = labelledField(fields, layout, QStringLiteral("Api Key"), keyError_, false);
    installCharFilter(key_, filterApiKey);
    // The counter shows the length against 32; longer input is kept and reported on OK.
    counter_ = plainLabel(fields);
    counter_->setAlignment(Qt::AlignRight);
    counter_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::grey600.name()));
    layout->insertWidget(layout->indexOf(keyError_) + 1, counter_);
    const auto count32 = [this] {
        counter_->setText(QStringLiteral("%1/%2").arg(key_->text().size()).arg(apiKeyLength));
    };
    connect(key_, &QLineEdit::textChanged, this, count32);
    count32();
    if (withDescription_) {
        description_ = labelledField(fields, layout, QStringLiteral("Description"), descriptionError_, false);
        connect(description_, &QLineEdit::returnPressed, this, [this] { submit(); });
    } else {
        connect(key_, &QLineEdit::returnPressed, this, [this] { submit(); });
    }
    addField(fields);
    key_->setFocus();
}

// Each attempt sets the error labels anew, which also clears messages left from an earlier
// attempt.
void ApiKeyDialog::submit() {
    const QString key = key_->text();
    // The removal path must return before the code below, which dereferences the description
    // field.
    if (!withDescription_) {
        const auto error = validateApiKey(key);
        keyError_->setError(error);
        if (!error) {
            // Stored before accept(), whose finished signal makes the callback read answer().
            result_ = AddApiKey{key, QString()};
            accept();
        }
        return;
    }
    // The trimmed description is both validated and stored, so surrounding spaces never reach the
    // result. The key is taken as it stands.
    const QString description = description_->text().trimmed();
    const AddApiKeyErrors errors = validateAddApiKey(key, description);
    keyError_->setError(errors.key);
    descriptionError_->setError(errors.description);
    if (errors.ok()) {
        result_ = AddApiKey{key, description};
        accept();
    }
}

PasswordChangeDialog::PasswordChangeDialog(int count, const QString& model, QWidget* parent)
    : CredentialDialog(countTitle(QStringLiteral("Change password"), count, model), parent) {
    auto* fields = new QWidget(this);
    auto* layout = new QVBoxLayout(fields);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    current_ = labelledField(fields, layout, QStringLiteral("Current password"), currentError_, true);
    new_ = labelledField(fields, layout, QStringLiteral("New password"), newError_, true);
    repeat_ = labelledField(fields, layout, QStringLiteral("Repeat new password"), repeatError_, true);
    connect(repeat_, &QLineEdit::returnPressed, this, [this] { submit(); });
    addField(fields);
    current_->setFocus();
}

// Checks the three fields together, so all of their errors show at once. The repeated password
// serves validation only and is not part of the result.
void PasswordChangeDialog::submit() {
    const PasswordChangeErrors errors =
        validatePasswordChange(current_->text(), new_->text(), repeat_->text());
    currentError_->setError(errors.current);
    newError_->setError(errors.newPassword);
    repeatError_->setError(errors.repeat);
    if (errors.ok()) {
        // Passwords are stored untrimmed, exactly as validated.
        result_ = PasswordChange{current_->text(), new_->text()};
        accept();
    }
}

namespace {
// Shared opening of the credential dialogs. D must offer openOver() and an answer() returning
// std::optional<R>; R is deduced from the callback's type.
template <typename D, typename R>
D* openCredential(D* dialog, QWidget* context, std::function<void(std::optional<R>)> onClosed) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, onClosed = std::move(onClosed)](int result) {
                         // The answer is copied out while the dialog still exists;
                         // WA_DeleteOnClose removes it afterwards. A dismissed dialog gives
                         // nullopt.
                         if (onClosed)
                             onClosed(result == QDialog::Accepted ? dialog->answer() : std::nullopt);
                     });
    dialog->openOver(context);
    return dialog;
}
} // namespace

ApiKeyDialog* dialogAddApiKey(QWidget* context, int count, const QString& model,
                              std::function<void(std::optional<AddApiKey>)> onClosed) {
    return openCredential(new ApiKeyDialog(true, count, model, context), context, std::move(onClosed));
}

ApiKeyDialog* dialogRemoveApiKey(QWidget* context, int count, const QString& model,
                                 std::function<void(std::optional<AddApiKey>)> onClosed) {
    // The removal callback also receives an AddApiKey, with an empty description.
    return openCredential(new ApiKeyDialog(false, count, model, context), context, std::move(onClosed));
}

PasswordChangeDialog* dialogPasswordChange(QWidget* context, int count, const QString& model,
                                           std::function<void(std::optional<PasswordChange>)> onClosed) {
    return openCredential(new PasswordChangeDialog(count, model, context), context, std::move(onClosed));
}

#include "gui/configure/configure_widgets.h"

#include "gui/component/navigation.h"
#include "gui/component/plain_label.h"
#include "gui/theme/palette.h"

#include <QLineEdit>
#include <QValidator>

namespace {
// Drops what the filter does not let through; the line edit then takes the filtered text as if it
// had been typed, so listeners of textEdited only ever see filtered text.
class CharFilterValidator : public QValidator {
public:
    CharFilterValidator(std::function<QString(const QString&)> filter, QObject* parent)
        : QValidator(parent), filter_(std::move(filter)) {}
    State validate(QString& input, int& pos) const override {
        const QString kept = filter_(input);
        if (kept != input) {
            // Filtering just the part before the cursor gives its new place. If spaces are
            // dropped, "ab cd" with the cursor at 4 becomes "abcd" with the cursor at 3.
            pos = static_cast<int>(filter_(input.left(pos)).size());
            input = kept;
        }
        // Any other state could make QLineEdit refuse the edit or hold back returnPressed.
        return Acceptable;
    }

private:
    std::function<QString(const QString&)> filter_;
};
} // namespace

void installCharFilter(QLineEdit* field, std::function<QString(const QString&)> filter) {
    // The field owns the validator, so both end together.
    field->setValidator(new CharFilterValidator(std::move(filter), field));
}

void plainInput(QLineEdit* field, bool secret) {
    Qt::InputMethodHints hints = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    if (secret) {
        hints |= Qt::ImhSensitiveData | Qt::ImhHiddenText;
        field->setEchoMode(QLineEdit::Password);
    }
    field->setInputMethodHints(hints);
}

FieldErrorLabel::FieldErrorLabel(QWidget* parent) : QLabel(parent) {
    // An error text can quote a device's answer.
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral("color: %1;").arg(Palette::red.name()));
    setWordWrap(true);
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    setFont(f);
    hide();
}

// Keeps the optional itself, so error() can tell no error from an empty message.
void FieldErrorLabel::setError(const std::optional<QString>& error) {
    error_ = error;
    setText(error.value_or(QString()));
    setVisible(error.has_value());
}

QLabel* headingLabel(const QString& text, QWidget* parent, qreal scale) {
    auto* label = plainLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey900.name()));
    return label;
}

void closePage(Page* page) {
    // Only the top page may be popped; popping for any other would remove the wrong one.
    if (auto* stack = NavigationStack::of(page); stack && stack->top() == page) {
        stack->pop();
        return;
    }
    // Without a stack to do it, closed() is emitted here.
    Q_EMIT page->closed();
    page->close();
    page->deleteLater();
}

void pushPage(QWidget* from, Page* page) {
    if (auto* stack = NavigationStack::of(from)) {
        stack->push(page);
        return;
    }
    // A page in its own window has no stack to delete it, so closing must.
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->show();
}

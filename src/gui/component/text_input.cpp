/*
 * Separates operator input from program updates with a flag kept as a dynamic property on the
 * field itself.
 */
#include "gui/component/text_input.h"

#include <QLineEdit>

namespace {
constexpr const char* programTextProperty = "vantorqProgramText";
} // namespace

void onTextInput(QLineEdit* field, QObject* context, std::function<void(const QString&)> onInput) {
    QObject::connect(field, &QLineEdit::textChanged, context,
                     [field, onInput = std::move(onInput)](const QString& text) {
                         if (!field->property(programTextProperty).toBool())
                             onInput(text);
                     });
}

void setProgramText(QLineEdit* field, const QString& text) {
    // Setting equal text again would needlessly reset the cursor and the undo history.
    if (field->text() == text)
        return;
    // setText emits textChanged before it returns, so the flag covers exactly that signal.
    field->setProperty(programTextProperty, true);
    field->setText(text);
    field->setProperty(programTextProperty, false);
}

#pragma once

// What the operator puts into a text field, however it gets there. Typing and pasting reach a
// QLineEdit's textEdited, but a screen reader, dictation or an autofill tool sets the whole text
// through the accessibility interface, which QLineEdit reports through textChanged alone. Every
// input of the program listens here, so such text counts like typed text; the program's own
// updates of a field go through setProgramText and are not taken for input.

#include <QString>
#include <functional>

class QLineEdit;
class QObject;

// Calls `onInput` with the field's text after every change that setProgramText did not make.
void onTextInput(QLineEdit* field, QObject* context, std::function<void(const QString&)> onInput);

// Shows `text` in the field without it counting as the operator's input.
void setProgramText(QLineEdit* field, const QString& text);

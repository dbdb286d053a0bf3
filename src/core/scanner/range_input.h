#pragma once

// The range input of the scanner page: what the operator has typed, its error line, and the add
// of the typed range to the range list. It lives for the whole run, so the typed text and a shown
// error are still there when the page is opened again.

#include "core/scanner/field_error.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class RangeList;

class RangeInput : public QObject {
    Q_OBJECT
public:
    explicit RangeInput(RangeList* rangeList, QObject* parent = nullptr);
    ~RangeInput() override;

    // The characters a range text can hold; the input drops every other one, typed or pasted.
    static const QRegularExpression& allowedChars();

    // The text in the input.
    const QString& state() const { return text_; }
    FieldError* fieldError() const { return fieldError_; }

    // The input now holds `text` (filtered to the allowed characters): published, and the error
    // line cleared.
    void onInput(const QString& text);
    // Adds the typed range, enabled, keeping the description of a range already listed. On success
    // the input empties; on failure the reason goes to the error line and nothing is added. A range
    // outside the private address blocks is added only once the list's question is answered yes:
    // false now, and the add (and emptied input) follows the answer.
    bool submit();
    // Publishes nothing more, nor does the error line.
    void close();

Q_SIGNALS:
    void stateChanged(const QString& text);

private:
    void publish(const QString& text);
    bool add(const QString& range);
    // `asked` is the range as a list: built outside the coroutine, where GCC 12 mishandles it.
    static QCoro::Task<void> addOnceConfirmed(QPointer<RangeInput> self, QString range, QStringList asked);

    QPointer<RangeList> rangeList_;
    FieldError* fieldError_;
    QString text_;
    bool closed_ = false;
};

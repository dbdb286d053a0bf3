/*
 * Makes labels fixed to plain text, and converts plain strings for places that render rich text.
 */
#include "gui/component/plain_label.h"

#include <QLabel>
#include <QString>
#include <QTextDocument>

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* plainLabel(QWidget* parent) {
    return plainLabel(QString(), parent);
}

QString plainRichText(const QString& text) {
    // Empty text is returned as it is, since converting it would yield non-empty markup.
    return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

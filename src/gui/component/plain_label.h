#pragma once

// Every label of the program is made here, as plain text: much of what labels show came from a
// miner (a model, a firmware, a pool, a worker, an error text), and a label left to guess would
// render a "<b>" or an "<img src=…>" in it as rich text. A label that shows markup of our own says
// so with setTextFormat(Qt::RichText) and escapes whatever it places in it.

class QLabel;
class QString;
class QWidget;

QLabel* plainLabel(const QString& text, QWidget* parent);
QLabel* plainLabel(QWidget* parent);

// A tooltip or other rich-text place that shows `text` as the characters it is, line breaks kept:
// tooltips guess rich text as labels do.
QString plainRichText(const QString& text);

/*
 * Sets up a frameless scroll area around an initially empty content widget.
 */
#include "gui/component/scroll_pane.h"

ScrollPane::ScrollPane(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setWidget(new QWidget(this));
}

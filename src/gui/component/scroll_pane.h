#pragma once

// The scrolling part of a page's body: a frameless scroll area whose content widget takes the
// area's width and scrolls once it is taller than the area. The page lays the content out.

#include <QScrollArea>

class ScrollPane : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollPane(QWidget* parent = nullptr);
    // The widget the page fills; owned by the pane.
    QWidget* content() const { return widget(); }
};

#pragma once

// The bell on the main screen's app bar: the count of open alerts (not acknowledged, not muted) in
// a red bubble, none while nothing is open. A click opens the alerts page.

#include <QPointer>
#include <QToolButton>

class AlertEngine;

class AlertBadge : public QToolButton {
    Q_OBJECT
public:
    explicit AlertBadge(AlertEngine* engine, QWidget* parent = nullptr);

    int count() const { return count_; }
    // The bubble's text: the count, "99+" above 99, empty at 0.
    static QString bubbleText(int count);
    // The icon of a bell with the bubble, also the tray's.
    static QIcon iconFor(int count, const QColor& bell, int size);

private:
    void setCount(int count);

    QPointer<AlertEngine> engine_;
    int count_ = -1;
};

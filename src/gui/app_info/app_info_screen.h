/*
 * A page whose two labels are filled in the constructor; the line getters return the labels' text,
 * so they match what is on screen.
 */
#pragma once

// The about screen: version and build date.

#include "gui/component/navigation.h"

#include <QDateTime>

class TaskQueue;

class AppInfoScreen : public Page {
    Q_OBJECT
public:
    explicit AppInfoScreen(TaskQueue* tasks, QWidget* parent = nullptr);

    // "September 1, 2023".
    static QString formatDate(const QDateTime& date);
    QString versionLine() const;
    QString buildDateLine() const;

private:
    QLabel* version_;
    QLabel* buildDate_;
};

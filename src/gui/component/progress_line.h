#pragma once

// A flat progress bar with rounded ends, optionally following a task's shown progress (a fraction
// from 0.0 to 1.0). A QProgressBar underneath, so assistive technology reads its value.

#include <QColor>
#include <QMetaObject>
#include <QProgressBar>

class AnyTask;

class ProgressLine : public QProgressBar {
    Q_OBJECT
public:
    ProgressLine(int height, QColor bar, QColor track, QWidget* parent = nullptr);

    void setFraction(double fraction);
    double fraction() const { return fraction_; }
    // Follows the task's shown progress, starting from its value now; replaces an earlier
    // binding. The binding ends with the task.
    void bind(const AnyTask& task);
    void unbind();

protected:
    void paintEvent(QPaintEvent* event) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int height_;
    QColor bar_;
    QColor track_;
    double fraction_ = 0.0;
    QMetaObject::Connection binding_;
};

#pragma once

// A flat progress bar with rounded ends, optionally following a progress stream (a fraction from
// 0.0 to 1.0). A QProgressBar underneath, so assistive technology reads its value.

#include "core/util/stream_subject.h"

#include <QColor>
#include <QProgressBar>

class ProgressLine : public QProgressBar {
    Q_OBJECT
public:
    ProgressLine(int height, QColor bar, QColor track, QWidget* parent = nullptr);

    void setFraction(double fraction);
    double fraction() const { return fraction_; }
    // Follows `stream`, starting from its latest value; replaces an earlier binding.
    void bind(const Stream<double>& stream);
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
    Subscription subscription_;
};

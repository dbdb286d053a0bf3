#include "gui/component/progress_line.h"

#include "core/work/tasks/base_task.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

ProgressLine::ProgressLine(int height, QColor bar, QColor track, QWidget* parent)
    : QProgressBar(parent), height_(height), bar_(std::move(bar)), track_(std::move(track)) {
    // The value assistive technology reads is the whole percent: each change is an event on the
    // accessibility bus, and a refresh of 10,000 miners moves the fraction 10,000 times. The bar
    // itself is drawn from the exact fraction.
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressLine::setFraction(double fraction) {
    if (std::isnan(fraction))
        fraction = 0.0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int percent = static_cast<int>(std::floor(fraction * 100.0 + 1e-9));
    if (fraction == fraction_ && value() == percent)
        return;
    // Painted at the next frame, however often the fraction moves before it.
    if (std::lround(fraction * width()) != std::lround(fraction_ * width()))
        update();
    fraction_ = fraction;
    if (value() == percent)
        return;
    // QProgressBar::setValue repaints at once when the bar moves by a pixel: a synchronous paint of
    // everything the window has waiting, in the middle of handling a result, once a percent of
    // every task shown. With updates held the value still changes (and is announced to assistive
    // technology); the paint waits for the next frame like every other.
    const bool updates = updatesEnabled();
    if (updates)
        setUpdatesEnabled(false);
    setValue(percent);
    if (updates)
        setUpdatesEnabled(true);
}

void ProgressLine::bind(const AnyTask& task) {
    unbind();
    setFraction(task.shownProgress());
    binding_ = connect(&task, &AnyTask::shownProgressChanged, this, &ProgressLine::setFraction);
}

void ProgressLine::unbind() {
    disconnect(binding_);
}

QSize ProgressLine::sizeHint() const {
    return {120, height_};
}
QSize ProgressLine::minimumSizeHint() const {
    return {16, height_};
}

void ProgressLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect());
    const double radius = std::min(area.height() / 2.0, 4.0);
    QPainterPath track;
    track.addRoundedRect(area, radius, radius);
    painter.fillPath(track, track_);
    if (fraction_ > 0.0) {
        painter.setClipPath(track);
        QPainterPath bar;
        bar.addRoundedRect(QRectF(area.left(), area.top(), area.width() * fraction_, area.height()), radius,
                           radius);
        painter.fillPath(bar, bar_);
    }
}

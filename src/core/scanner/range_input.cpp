#include "core/scanner/range_input.h"

#include "core/configure/input_filters.h"
#include "core/net/miner_ip.h"
#include "core/storage/range_list.h"
#include "core/util/app_exception.h"

RangeInput::RangeInput(RangeList* rangeList, QObject* parent)
    : QObject(parent), rangeList_(rangeList), fieldError_(new FieldError(this)) {}

RangeInput::~RangeInput() = default;

const QRegularExpression& RangeInput::allowedChars() {
    // Without Unicode properties \d is 0-9 only: other scripts' digits are no part of an address.
    static const QRegularExpression allowed(QStringLiteral("[\\d.~/-]"));
    return allowed;
}

void RangeInput::onInput(const QString& text) {
    publish(keepAllowedChars(text, allowedChars()));
    fieldError_->cleanErr();
}

bool RangeInput::submit() {
    if (closed_ || !rangeList_)
        return false;
    // Taken as typed: the store's parser decides what a range is.
    const QString range = text_;
    if (rangeList_->asksForPublicRanges() && isPublicRange(range)) {
        addOnceConfirmed(this, range, QStringList{range});
        return false;
    }
    return add(range);
}

bool RangeInput::add(const QString& range) {
    const IpRangeInfo* listed = rangeList_->ranges().find(range);
    const QString descr = listed ? listed->descr : QString();
    try {
        rangeList_->addRange(range, IpRangeInfo::create(true, descr));
    } catch (...) {
        fieldError_->setError(errorText(std::current_exception()));
        return false;
    }
    // The input may have been edited while the question was open: only what was added goes.
    if (text_ == range)
        publish(QString());
    return true;
}

QCoro::Task<void> RangeInput::addOnceConfirmed(QPointer<RangeInput> self, QString range, QStringList asked) {
    QPointer<RangeList> list = self->rangeList_;
    const bool confirmed =
        co_await list->confirmPublicRanges(std::move(asked), RangeList::PublicRangeAction::scan);
    if (confirmed && self && !self->closed_ && self->rangeList_)
        self->add(range);
}

void RangeInput::close() {
    fieldError_->close();
    closed_ = true;
}

void RangeInput::publish(const QString& text) {
    if (closed_ || text == text_)
        return;
    text_ = text;
    Q_EMIT stateChanged(text_);
}

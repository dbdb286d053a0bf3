/*
 * Keeps the typed range text, filtered to digits, dots, tildes and hyphens, and on submit hands it
 * to the queries store. An exception from the store becomes the text of the error line and leaves
 * the input as it was, while success empties it.
 */
#include "core/scanner/input_ip_range_cubit.h"

#include "core/configure/input_filters.h"
#include "core/storage/queries_cubit.h"
#include "core/util/app_exception.h"

InputIpRangeCubit::InputIpRangeCubit(QueriesCubit* queries, QObject* parent)
    : QObject(parent), queries_(queries), fieldError_(new FieldErrorCubit(this)) {}

InputIpRangeCubit::~InputIpRangeCubit() = default;

const QRegularExpression& InputIpRangeCubit::allowedChars() {
    // Without Unicode properties \d is 0-9 only: other scripts' digits are no part of an address.
    static const QRegularExpression allowed(QStringLiteral("[\\d.~-]"));
    return allowed;
}

void InputIpRangeCubit::onInput(const QString& text) {
    publish(keepAllowedChars(text, allowedChars()));
    fieldError_->cleanErr();
}

bool InputIpRangeCubit::submit() {
    if (closed_ || !queries_)
        return false;
    // Taken as typed: the store's parser decides what a range is.
    const QString range = text_;
    // The add below passes a whole new entry, so the description of a range already listed has to
    // be looked up first or it would be replaced by an empty one.
    const IpRangeInfo* listed = queries_->queries().find(range);
    const QString descr = listed ? listed->descr : QString();
    try {
        queries_->addQuery(range, IpRangeInfo::create(true, descr));
    } catch (...) {
        fieldError_->setError(errorText(std::current_exception()));
        return false;
    }
    publish(QString());
    return true;
}

void InputIpRangeCubit::close() {
    fieldError_->close();
    closed_ = true;
}

void InputIpRangeCubit::publish(const QString& text) {
    if (closed_ || text == text_)
        return;
    text_ = text;
    Q_EMIT stateChanged(text_);
}

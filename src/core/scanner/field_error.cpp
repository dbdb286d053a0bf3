/*
 * Keeps one optional error text and signals it when it changes.
 */
#include "core/scanner/field_error.h"

void FieldError::setError(std::optional<QString> error) {
    if (closed_ || error == error_)
        return;
    error_ = std::move(error);
    Q_EMIT stateChanged(error_);
}

/*
 * Holds an optional error text and signals each change until closed.
 */
#include "core/scanner/field_error_cubit.h"

void FieldErrorCubit::setError(std::optional<QString> error) {
    if (closed_ || error == error_)
        return;
    error_ = std::move(error);
    Q_EMIT stateChanged(error_);
}

/*
 * Stores the error before emitting, and emits even when the error is the same as before.
 */
#include "core/configure/pool_errors.h"

PoolErrors::PoolErrors(QObject* parent) : QObject(parent) {}

void PoolErrors::set(std::optional<QString> error) {
    state_ = std::move(error);
    Q_EMIT stateChanged(state_);
}

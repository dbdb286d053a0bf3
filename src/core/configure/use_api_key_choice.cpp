/*
 * Stores the flag before emitting, so a slot that calls state() sees the new value.
 */
#include "core/configure/use_api_key_choice.h"

UseApiKeyChoice::UseApiKeyChoice(QObject* parent) : QObject(parent) {}

void UseApiKeyChoice::set(bool value) {
    if (value == state_)
        return;
    state_ = value;
    Q_EMIT stateChanged(value);
}

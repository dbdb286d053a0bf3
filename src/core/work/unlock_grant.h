#pragma once

// Credentials the program may send on its own, to the miners it finds, and the ranges they were
// given for: a miner outside those ranges is sent none of them.

#include "core/work/tasks/address_sequence.h"
#include "core/work/tasks/unlock_task.h"

#include <QStringList>

struct UnlockGrant {
    UnlockCredentials credentials;
    // Where the credentials may go; empty: nowhere.
    AddressSequence ranges;

    // The range texts that parse; the others are left out (a grant never widens on a bad text).
    static AddressSequence rangesOf(const QStringList& rangeTexts);

    bool covers(qint64 intCode) const;
    // The credentials for a miner at `intCode`, absent outside the ranges or without any.
    std::optional<UnlockCredentials> credentialsAt(qint64 intCode) const;
};

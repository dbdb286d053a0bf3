#include "core/work/unlock_grant.h"

#include <algorithm>

AddressSequence UnlockGrant::rangesOf(const QStringList& rangeTexts) {
    AddressSequence ranges;
    for (const QString& text : rangeTexts) {
        try {
            const AddressSequence parsed = AddressSequence::fromRangeTexts({text});
            for (const IpSequence& range : parsed.ranges())
                ranges.append(range);
        } catch (...) {
        }
    }
    return ranges;
}

bool UnlockGrant::covers(qint64 intCode) const {
    return std::any_of(ranges.ranges().begin(), ranges.ranges().end(), [intCode](const IpSequence& range) {
        return !range.isEmpty() && intCode >= range.firstCode() && intCode <= range.lastCode();
    });
}

std::optional<UnlockCredentials> UnlockGrant::credentialsAt(qint64 intCode) const {
    if (credentials.isEmpty() || !covers(intCode))
        return std::nullopt;
    return credentials;
}

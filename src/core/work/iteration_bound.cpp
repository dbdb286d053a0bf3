/*
 * Turns an open-file limit into a bound on iterations, which the operator's setting can lower but
 * not raise.
 */
#include "core/work/iteration_bound.h"

#include <algorithm>

namespace IterationBound {

int fromOpenFileLimit(const std::optional<OpenFileLimit>& limit) {
    if (!limit)
        return withoutLimit;
    // An unlimited soft limit (-1) leaves only the ceiling.
    if (limit->soft < 0)
        return ceiling;
    // A soft limit of 1024 gives (1024 - 512) / 6 = 85; one of 256 goes negative and is raised to
    // 16.
    const qint64 available = (limit->soft - reservedDescriptors) / (descriptorsPerIteration * lanes);
    return static_cast<int>(std::clamp<qint64>(available, floor, ceiling));
}

int forProgram(const std::optional<OpenFileLimit>& limit, std::optional<int> operatorSetting) {
    const int allowed = fromOpenFileLimit(limit);
    if (operatorSetting && *operatorSetting > 0)
        return std::min(allowed, *operatorSetting);
    return allowed;
}

} // namespace IterationBound

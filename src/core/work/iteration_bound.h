#pragma once

// How many iterations of one task may run at once, from the open-file limit the program got at
// start. Every iteration in flight holds sockets (a discovery's two probes, a firmware miner's
// summary and status reads), so the bound is what the descriptors allow once the rest of the
// program has its share: the window, the range store, the worker threads' event loops and the
// HTTP client's own. The queue runs the operator's commands, the refreshes of the known miners and
// the discoveries side by side, so the three lanes split what is left evenly: a scan at its full
// bound still leaves the refreshes and a command their own sockets.

#include "core/util/platform.h"

#include <optional>

namespace IterationBound {

// Descriptors kept aside for everything that is not an iteration's socket.
constexpr qint64 reservedDescriptors = 512;
// Descriptors one iteration holds at most.
constexpr qint64 descriptorsPerIteration = 2;
// Task lanes that run side by side, each with tasks up to the bound.
constexpr qint64 lanes = 3;
// Past this, more sockets at once no longer make a scan faster on a LAN, only the program bigger.
constexpr int ceiling = 10'000;
// Even a tight limit lets a task make progress.
constexpr int floor = 16;
// When the platform has no limit to read (Windows counts no sockets against one).
constexpr int withoutLimit = 1024;

// The bound the descriptors allow.
int fromOpenFileLimit(const std::optional<OpenFileLimit>& limit);

// The bound the program uses: what the descriptors allow, or the operator's own setting when that
// is lower (a setting above it would run the program out of descriptors mid-scan).
int forProgram(const std::optional<OpenFileLimit>& limit, std::optional<int> operatorSetting);

} // namespace IterationBound

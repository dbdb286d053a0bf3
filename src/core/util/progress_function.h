#pragma once

#include <functional>

// Receives the fraction of a long operation done so far (0 to 1), on the main thread.
using ProgressFunction = std::function<void(double)>;

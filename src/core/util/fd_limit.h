#pragma once

// The open-file limit is part of the platform seam.
#include "core/util/platform.h"

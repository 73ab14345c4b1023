// What a structural detector reports to the engine: three words, the
// DetectionResult of the binary interface (include/voridev1.h).
#pragma once

#include "voridev1.h"

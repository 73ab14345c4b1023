// The six exports of the module, as an engine sees them: their function
// types and prototypes are the binary interface's (include/voridev1.h), so
// that the definitions in exports.cpp are checked against it. All take and
// return 32-bit values with the C calling convention.
#pragma once

#include "voridev1.h"

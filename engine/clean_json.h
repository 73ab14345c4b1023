// One cleaning as JSON: the members of a `heurscan clean` line after "path",
// and of each item of a scan line's "clean" (tools/host/OUTPUT.md).
#pragma once

#include "engine/clean.h"
#include "engine/json_text.h"

namespace cleanjson {

Json Describe(const clean::Result& result);

}  // namespace cleanjson

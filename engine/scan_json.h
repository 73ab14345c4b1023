// One file's scan as JSON: the members of a `heurscan scan` line after
// "path" (tools/host/OUTPUT.md), in the order the line holds them.
#pragma once

#include "engine/file_scan.h"
#include "engine/json_text.h"

namespace scanjson {

// {"size", "realtype", "pe", "detections", "explain"}; "realtype" only when
// that part was evaluated, "pe" likewise, "explain" when asked for; a
// skipped file has "skipped" in their place.
Json Describe(const filescan::FileScan& scan);

// {"hit": false} or {"hit": true, "type_id", "kind", "offset", "length"}.
Json RealType(const filescan::RealType& realType);

}  // namespace scanjson

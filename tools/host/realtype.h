// What GetRealTypeByContents says of one open file.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "tools/host/json.h"

// The readable kind of a real-type id ("nullsoft", "autoit", "cabinet",
// "rar"), or "unknown".
const char* RealTypeKind(uint32_t id);

// {"hit": false} or {"hit": true, "type_id", "kind", "offset", "length"}.
Json DescribeRealType(Engine& engine, int32_t handle, int32_t size);

// What GetRealTypeByContents says of one file, as a JSON object's members.
#pragma once

#include <string>

#include "tools/host/engine.h"
#include "tools/host/json.h"

// The readable kind of a detection id ("nullsoft", "autoit", "cabinet",
// "rar"), or "unknown".
const char* RealTypeKind(uint32_t id);

// Adds "hit" and, on a hit, "id", "kind", "offset" and "length" to out.
// False when the file cannot be opened.
bool DescribeRealType(Engine& engine, const std::string& path, JsonObject& out);

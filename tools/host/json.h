// The tool's JSON: the engine's (nlohmann's ordered objects, so that members
// come out in the order they are added, and ByteText for text made of a
// file's bytes). The members of a scan or info line come from libheurscan as
// JSON text (hs_result_to_json, hs_model_json); the tool puts "path" in
// front.
#pragma once

#include "engine/json_text.h"

// The tool's JSON: nlohmann's ordered objects, so that members come out in
// the order they are added and two runs can be compared line by line. The
// members of a scan or info line come from libheurscan as JSON text
// (hs_result_to_json, hs_model_json); the tool puts "path" in front.
#pragma once

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

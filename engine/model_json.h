// The PE image model of one file as JSON, the members of a `heurscan info`
// line after "path" (tools/host/INFO.md): the engine builds the BlockCache
// and the PeImage itself, field by field at their reset values, over a handle
// of its own file-wrap object, and lets the model fill them in place, as a
// record check would.
#pragma once

#include <cstdint>

#include "engine/json_text.h"
#include "frame/file_wrap.h"
#include "pemodel/pe_image.h"

namespace modeljson {

// {"size", "pe"} for a file that is no PE image; else "width" and the
// model's members follow (or "error": "out of memory" when no model could
// be set up).
Json Describe(FileWrapObject* files, int32_t handle, int32_t size);

// Adds the model of `image` (headers, directories, sections, roles, entry
// point, overlay, imports, CLR, the import list digest) to `out`.
void DescribePeImage(PeImage* image, JsonObject& out);

// The import digest check's text of the image and its MD5
// (engine/model_import_list.cpp).
void AddImportListKeys(PeImage* image, JsonObject& out);

}  // namespace modeljson

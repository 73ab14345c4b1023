// The `info` command's JSON object of one PE image model, and the hook through
// which other files of the tool add members to it.
#pragma once

#include <string>

#include "pemodel/pe_image.h"
#include "tools/host/json.h"

// Adds the model of `image` (headers, directories, sections, roles, entry
// point, overlay, imports, CLR) to `out`, then every registered extension's
// members, in registration order.
void DescribePeImage(PeImage* image, JsonObject& out);

// A further group of members for the info line; it may query the image (the
// model is fully loaded by then) and adds keys of its own to `out`.
struct InfoExtension {
  const char* name;
  void (*add)(PeImage* image, JsonObject& out);
};

struct InfoExtensionRegistration {
  explicit InfoExtensionRegistration(InfoExtension extension);
};

#define VX_REGISTER_INFO_EXTENSION(id, ...) \
  static InfoExtensionRegistration id##_info_registration({__VA_ARGS__})

// The platform memory the engine's own model code allocates from (its
// PeImage and BlockCache, the import text that `info` prints): the
// PlatformLib that the engine loaded from the module folder. The module and
// the engine thus share one allocator, as they must: a record check adds
// cache blocks to a PeImage the engine built, and the engine frees them.
#pragma once

#include <cstdint>

struct ModulePlatform {
  void* (*allocate)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
  void* (*allocateZeroed)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
  void (*free)(void*) = nullptr;
};

// Set by Engine::Start once the module folder's PlatformLib is loaded,
// cleared when the engine unloads it.
extern ModulePlatform gModulePlatform;

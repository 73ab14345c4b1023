// PlatformLib's memory entries for a program that links no PlatformLib of
// its own (the host tool): they forward to the module folder's, which the
// engine loaded. Built into the program alone (vx_engine_platform), with
// hidden symbols, so that nothing but the program's own code binds to them.
// Before the engine has loaded the folder's PlatformLib every allocation
// fails, as the model code expects an allocation to be able to.
#include "engine/module_platform.h"
#include "frame/platform.h"

extern "C" {

void* ZvAllocate(uint32_t size, uint32_t r1, uint32_t r2, uint32_t r3, uint32_t r4) {
  return gModulePlatform.allocate ? gModulePlatform.allocate(size, r1, r2, r3, r4) : nullptr;
}

void* ZvAllocateZeroed(uint32_t count, uint32_t elementSize, uint32_t r1, uint32_t r2, uint32_t r3,
                       uint32_t r4) {
  return gModulePlatform.allocateZeroed
             ? gModulePlatform.allocateZeroed(count, elementSize, r1, r2, r3, r4)
             : nullptr;
}

void ZvFree(void* block) {
  if (block && gModulePlatform.free) gModulePlatform.free(block);
}

}  // extern "C"

// Asks PlatformLib for the directory of the module it lies in.
#include <cstdint>

#include "frame/platform.h"

extern "C" __attribute__((visibility("default"))) int32_t ProbeModuleDirectory(char* buffer,
                                                                                uint32_t capacity) {
  return ZvModuleDirectory("probe.dll", buffer, capacity);
}

// Asks PlatformLib for the directory of the module it lies in.
#include <cstdint>

#include "frame/platform.h"

extern "C" __attribute__((visibility("default"))) int32_t ProbeModuleDirectory(char* buffer,
                                                                                uint32_t capacity) {
  // Kept out of tail position: a jump would hand PlatformLib the test
  // program's return address instead of this library's.
  volatile int32_t result = ZvModuleDirectory("probe.dll", buffer, capacity);
  return result;
}

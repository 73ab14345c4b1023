// NativeRuntime's file-attribute change on Windows: the attributes are the
// host's own, so they are set as given.
#include <windows.h>

#include "frame/platform.h"

extern "C" int32_t TzSetFileAttributes(const char* path, uint32_t attributes) {
  if (!path) return 0;
  return SetFileAttributesA(path, attributes) ? 1 : 0;
}

// NativeRuntime's console print, the same on every host.
#include <cstdarg>
#include <cstdio>

#include "frame/platform.h"

extern "C" {

int32_t TzConsolePrint(const char* format, ...) {
  if (!format) return -1;
  va_list args;
  va_start(args, format);
  int written = std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
  return written;
}

}  // extern "C"

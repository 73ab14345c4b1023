// NativeRuntime's console print, the same on every host.
#include <cstdarg>
#include <cstdio>

#include "frame/platform.h"

extern "C" {

int32_t TzConsolePrint(const char* format, ...) {
  if (!format) return -1;
  va_list args;
  va_start(args, format);
  // The console is standard error: standard output belongs to the engine,
  // whose results a diagnostic must never interleave.
  int written = std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
  return written;
}

}  // extern "C"

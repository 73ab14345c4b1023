// NativeRuntime stand-in: the file-attribute change on POSIX (the console
// print, the same on every host, is in console.cpp).
#include <sys/stat.h>

#include <string>

#include "frame/platform.h"
#include "platform/zezavivo/host_path.h"

namespace {
// The read-only attribute: the one attribute besides the plain-file one that
// has a host meaning.
constexpr uint32_t kAttributeReadOnly = 0x01;
}  // namespace

extern "C" {

// The plain-file attribute (0x80) means "no attribute set", so the file
// becomes writable for its owner; the read-only attribute (0x01) takes every
// write permission away. Other attributes have no host meaning and leave the
// mode as it is. Non-zero when the file exists and its mode could be set.
int32_t TzSetFileAttributes(const char* path, uint32_t attributes) {
  if (!path) return 0;
  std::string host = hostpath::MapFilePath(path);
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return 0;
  mode_t mode = st.st_mode & 07777;
  if (attributes & kAttributeReadOnly)
    mode &= mode_t(~(S_IWUSR | S_IWGRP | S_IWOTH));
  else if (attributes & kAttributePlainFile)
    mode |= S_IWUSR;
  if (mode == (st.st_mode & 07777)) return 1;
  return chmod(host.c_str(), mode) == 0 ? 1 : 0;
}

}  // extern "C"

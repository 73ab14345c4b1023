// The signature of a record's check function, RecordCheck of the binary
// interface (include/voridev1.h): the engine calls it with 17 32-bit
// arguments (cdecl) and takes 1 as a confirmed detection, 0 as a rejection.
// Only arguments 2, 3, 4, 8, 10 and 12 are read by any check.
#pragma once

#include <cstdint>

#include "frame/file_wrap.h"

// The parameter list of every check, so that all of them keep the one
// signature above. Each check reads only the arguments it needs.
#define RECORD_CHECK_PARAMETERS                                                               \
  [[maybe_unused]] uint32_t arg1, [[maybe_unused]] FileWrapObject *object,                    \
      [[maybe_unused]] int32_t handle, [[maybe_unused]] uint32_t fileSize,                    \
      [[maybe_unused]] uint32_t arg5, [[maybe_unused]] uint32_t arg6,                         \
      [[maybe_unused]] uint32_t arg7, [[maybe_unused]] PeImage *image,                        \
      [[maybe_unused]] uint32_t arg9, [[maybe_unused]] uint32_t detectionId,                  \
      [[maybe_unused]] uint32_t arg11, [[maybe_unused]] char *nameBuffer,                     \
      [[maybe_unused]] uint32_t arg13, [[maybe_unused]] uint32_t arg14,                       \
      [[maybe_unused]] uint32_t arg15, [[maybe_unused]] uint32_t arg16,                       \
      [[maybe_unused]] uint32_t arg17

// The file size (argument 4, unsigned) as the bound of ReadAt, which takes a
// signed one: reads must lie below the file size, so a file past 2 GiB is
// read within its first 2 GiB rather than not at all.
inline int32_t FileSizeForReads(uint32_t fileSize) {
  return fileSize > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(fileSize);
}

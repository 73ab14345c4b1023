// A positioned read over a file-wrap object, by file offset or by RVA (mapped
// by the stateless RvaToOffset): the checks read their windows with it,
// without any model of the file.
#pragma once

#include <cstdint>

#include "frame/file_wrap.h"

// Reads by file offset (positionIsOffset non-zero) or by RVA. Zero-fills the
// whole buffer, then reads min(wanted, bufferSize) bytes; 1 and *count, or 0.
[[nodiscard]] int32_t ReadAt(FileWrapObject* fileObject, int32_t handle, int32_t fileSize,
                             int32_t position, int32_t wanted, int32_t bufferSize, void* buffer,
                             int32_t* count, int32_t positionIsOffset);

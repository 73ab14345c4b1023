// The file-wrap object of the file SDK: every file access of the module goes
// through one. Its slot table, the SDK's entry points and the open flags are
// part of the binary interface (include/voridev1.h), which also holds every
// other structure the module shares with the engine; this is where the
// module's code meets that header.
#pragma once

#include <cstdint>
#include <type_traits>

#include "voridev1.h"

// The interface's integer types are the ones the module's code uses, so that
// its fields take uint32_t and int32_t pointers and references as they are.
static_assert(std::is_same_v<voridev1_u8, uint8_t> && std::is_same_v<voridev1_u16, uint16_t> &&
              std::is_same_v<voridev1_u32, uint32_t> && std::is_same_v<voridev1_i32, int32_t>);

// Open flags and seek origins as the SDK numbers them.
inline constexpr int32_t kOpenReadOnly = VORIDEV1_OPEN_READ_ONLY;
inline constexpr int32_t kOpenReadWrite = VORIDEV1_OPEN_READ_WRITE;
inline constexpr int32_t kSeekStart = VORIDEV1_SEEK_START;
inline constexpr int32_t kSeekEnd = VORIDEV1_SEEK_END;

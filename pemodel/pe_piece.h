// The lazy protocol every piece of the model follows, and the reads and sums
// the pieces share; not part of the interface.
#pragma once

#include <cstdint>

#include "pemodel/block_cache.h"
#include "pemodel/pe_image.h"

namespace pemodel {

// The lazy protocol of one piece with bit `bit` of a flag-word pair: answers 1
// (cached) or 0 (failed before) when the piece was attempted, else sets the
// attempted bit and answers -1: compute now, and call Succeed on success.
inline int32_t BeginPiece(uint32_t* attempted, const uint32_t* succeeded, uint32_t bit) {
  if (*attempted & bit) return (*succeeded & bit) ? 1 : 0;
  *attempted |= bit;
  return -1;
}
inline int32_t Succeed(uint32_t* succeeded, uint32_t bit) {
  *succeeded |= bit;
  return 1;
}

// A read through the image's cache that must deliver exactly `length` bytes.
inline bool ReadExact(PeImage* image, int32_t offset, void* destination, uint32_t length) {
  return ReadCached(image->cache, offset, destination, length) == static_cast<int32_t>(length);
}

// File offsets are signed 32-bit values; sums of them wrap modulo 2^32 on
// purpose, as the file's own 32-bit fields do. A sum that lands below 0 is no
// file offset and every read of it fails.
inline int32_t OffsetAdd(int32_t base, uint32_t delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(base) + delta);
}

}  // namespace pemodel

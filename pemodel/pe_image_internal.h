// Helpers shared by the model's source files; not part of the interface.
#pragma once

#include <cstdint>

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

// The optional header that the width selects (1: PE32, else PE32+), loaded;
// false when it cannot be read.
bool LoadSelectedOptionalHeader(PeImage* image);
// Fields that lie at the same place in both layouts, from the selected copy.
// Valid only after LoadSelectedOptionalHeader succeeded.
uint32_t SelectedEntryPointRva(const PeImage* image);
uint32_t SelectedSectionAlignment(const PeImage* image);
uint32_t SelectedFileAlignment(const PeImage* image);
uint16_t SelectedSubsystem(const PeImage* image);
uint32_t SelectedRvaAndSizes(const PeImage* image);

// Internal loads of cached offsets: the offset pieces may hold any value,
// -1 included, once computed, so success is answered apart from the value.
bool LoadOptionalHeaderOffset(PeImage* image);
bool LoadFileHeader(PeImage* image);

// Frees the import arrays and sets their pointers to null, for ReleasePeImage.
void ReleaseImports(PeImage* image);

}  // namespace pemodel

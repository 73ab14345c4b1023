// The PeImage object's set-up and the pieces every other piece stands on: the
// DOS, file and optional headers and the directory table.
#pragma once

#include <cstdint>

#include "frame/file_wrap.h"
#include "pemodel/block_cache.h"
#include "pemodel/pe_image.h"

// ---- Lifecycle ----

// Gives every field its reset value: -1 offsets and handle, width 1, null
// pointers, zero flags, counts and copies, every role -1.
void ResetPeImage(PeImage* image);
// 0 when the file object or the cache is null or the handle or size is
// negative; otherwise resets the image, stores the five values and answers 1.
[[nodiscard]] int32_t InitPeImage(PeImage* image, FileWrapObject* fileObject, int32_t handle,
                                  int32_t fileSize, BlockCache* cache, int32_t width);

// ---- Headers and directories ----
// A copy accessor with a null output only loads its piece.

[[nodiscard]] int32_t ImageDosHeaderOffset(PeImage* image);                 // 0
[[nodiscard]] int32_t ImageDosHeader(PeImage* image, PeDosHeader* out);     // 64 bytes at 0
[[nodiscard]] int32_t ImageNtHeadersOffset(PeImage* image);                 // e_lfanew, or -1
[[nodiscard]] int32_t ImageFileHeaderOffset(PeImage* image);                // NT offset + 4
[[nodiscard]] int32_t ImageFileHeader(PeImage* image, PeFileHeader* out);
[[nodiscard]] int32_t ImageOptionalHeaderOffset(PeImage* image);            // file header + 20
// Fails at once when the width is 0 (the 32-bit reader) or 1 (the 64-bit
// reader). Both share one piece: whichever is asked first reads its copy.
[[nodiscard]] int32_t ImageOptionalHeader32(PeImage* image, PeOptionalHeader32* out);
[[nodiscard]] int32_t ImageOptionalHeader64(PeImage* image, PeOptionalHeader64* out);
// The optional header in the PE32 layout for both widths.
[[nodiscard]] int32_t ImageOptionalHeaderView(PeImage* image, PeOptionalHeader32* out);
// AddressOfEntryPoint of the header the width selects, as a signed 32-bit
// value like every answer of the model; -1 when the header cannot be read.
[[nodiscard]] int32_t ImageEntryPointRva(PeImage* image);
[[nodiscard]] int32_t ImageDirectoryTableOffset(PeImage* image);
// NumberOfRvaAndSizes cut to 16; 0 on failure.
[[nodiscard]] int32_t ImageDirectoryCount(PeImage* image);
[[nodiscard]] int32_t LoadImageDirectories(PeImage* image);
[[nodiscard]] int32_t ImageDirectory(PeImage* image, int32_t index, PeDataDirectory* out);

// ---- For the other pieces of the model ----

namespace pemodel {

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

}  // namespace pemodel

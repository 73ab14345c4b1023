// The section table, the section roles and the mapping of RVAs to file
// offsets through it, with the pieces that stand on the mapping: directory
// offsets, the entry point's offset and bytes, and the overlay.
#pragma once

#include <cstdint>

#include "pemodel/pe_image.h"

// NumberOfSections of the file header; 0 when it cannot be read.
[[nodiscard]] int32_t ImageSectionCount(PeImage* image);
[[nodiscard]] int32_t ImageSectionTableOffset(PeImage* image);
[[nodiscard]] int32_t LoadImageSectionTable(PeImage* image);
[[nodiscard]] int32_t ComputeSectionRoles(PeImage* image);
// name: 9 bytes, the 8 name bytes and a zero. Fails when every output is null.
[[nodiscard]] int32_t ImageSection(PeImage* image, int32_t index, PeSectionHeader* header,
                                   char* name, int32_t* headerOffset);
[[nodiscard]] int32_t ImageSectionByRole(PeImage* image, int32_t role, PeSectionHeader* header,
                                         int32_t* index, char* name, int32_t* headerOffset);
[[nodiscard]] int32_t ImageSectionHeader(PeImage* image, int32_t index, PeSectionHeader* header);
[[nodiscard]] int32_t ImageSectionHeaderByRole(PeImage* image, int32_t role,
                                               PeSectionHeader* header);
// The file offset of an RVA, or -1. With headersExcluded 0 an RVA below every
// section maps to itself and writes index -1.
[[nodiscard]] int32_t ImageMapRva(PeImage* image, uint32_t rva, int32_t headersExcluded,
                                  int32_t* sectionIndex);
[[nodiscard]] int32_t ImageRvaToOffset(PeImage* image, uint32_t rva);
// The file offset of the directory's VirtualAddress (headers excluded from the
// mapping); 0 on failure. The pair is copied only on success.
[[nodiscard]] int32_t ImageDirectoryOffset(PeImage* image, int32_t index, PeDataDirectory* out);
// Cached even when the entry point maps nowhere (-1).
[[nodiscard]] int32_t ImageEntryPointOffset(PeImage* image);
// End of the LastRawSection's raw data when it lies within the file, else -1.
[[nodiscard]] int32_t ImageOverlayOffset(PeImage* image);
// Copies up to *count of the (at most 1024) bytes at the entry point and
// writes the number copied to *count.
[[nodiscard]] int32_t ImageEntryBytes(PeImage* image, uint8_t* out, int32_t* count);

namespace pemodel {
// Frees the section table and sets its pointer to null, for ReleasePeImage.
void ReleaseSections(PeImage* image);
}  // namespace pemodel

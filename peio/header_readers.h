// Stateless readers of the fixed PE headers over a file-wrap object and an
// open handle, and the lookups built on them: a section by name, by index, by
// RVA and by file offset, and the conversion of an RVA to a file offset.
//
// Every call reads again whatever it needs, down to the DOS header; nothing is
// kept between calls. No signature ("MZ", "PE") and no field is checked for
// plausibility beyond what each reader states: they work on whatever bytes lie
// at the computed offsets.
//
// Offsets are signed 32-bit file offsets derived in 32-bit wrapping
// arithmetic:
//   file header      = e_lfanew + 4
//   optional header  = e_lfanew + 24
//   section table    = optional header + SizeOfOptionalHeader, or, when that
//                      is 0, optional header + 96 + 8 * NumberOfRvaAndSizes
//                      (the count from the PE32 layout)
//   section header i = section table + 40 * i
// AddressOfEntryPoint, SectionAlignment, FileAlignment and Subsystem are
// always taken from the PE32 layout; they lie at the same offsets in both.
//
// Buffers are the caller's, with the sizes of pe_layout.h (64, 20, 96, 112,
// 128, 40 and 9 bytes); a null buffer makes any reader answer 0 (or -1)
// without reading. A reader that reads into a caller's buffer without
// checking the count leaves the bytes that did not arrive as the caller left
// them, so callers zero their buffers first; a field that failed to arrive
// then counts as 0. Readers that use a buffer of their own zero it first.
//
// "Restores" below: the reader takes the file position (Tell) on entry and
// seeks back to it (Seek from the start) before it returns.
#pragma once

#include <cstdint>

#include "frame/file_wrap.h"
#include "peio/pe_layout.h"

// Reads the 64 bytes at offset 0. 1 and the position restored; 0 when fewer
// than 64 bytes came back, the position then left where the read ended.
[[nodiscard]] int32_t ReadDosHeader(FileWrapObject* object, int32_t handle,
                                    uint8_t dosHeader[pe::kDosHeaderSize]);

// e_lfanew; 0 when the DOS header cannot be read whole. The position is left
// as ReadDosHeader leaves it: restored, or at the end of a file shorter than
// 64 bytes. SectionTableOffset, which reads e_lfanew this way, does the same.
[[nodiscard]] int32_t PeHeaderOffset(FileWrapObject* object, int32_t handle);

// Reads 20 bytes at the file header offset. Restores; always 1.
int32_t ReadFileHeader(FileWrapObject* object, int32_t handle,
                       uint8_t fileHeader[pe::kFileHeaderSize]);

// NumberOfSections, 0 to 65535.
[[nodiscard]] int32_t SectionCount(FileWrapObject* object, int32_t handle);

// Read 96 (PE32) or 112 (PE32+) bytes at the optional header offset.
// Restore; always 1.
int32_t ReadOptionalHeader32(FileWrapObject* object, int32_t handle,
                             uint8_t optionalHeader[pe::kOptionalHeader32Size]);
int32_t ReadOptionalHeader64(FileWrapObject* object, int32_t handle,
                             uint8_t optionalHeader[pe::kOptionalHeader64Size]);

// AddressOfEntryPoint.
[[nodiscard]] uint32_t EntryPointRva(FileWrapObject* object, int32_t handle);

// The section table offset (see above).
[[nodiscard]] int32_t SectionTableOffset(FileWrapObject* object, int32_t handle);

// Read the directories that follow the optional header (at optional header +
// 96, or + 112 for PE32+) into the 128-byte array. The count is the
// NumberOfRvaAndSizes of the caller's header. 1 when the count is at most 16,
// the seek lands there and all 8 * count bytes arrive (a count of 0 reads
// nothing and succeeds); else 0. The position is not restored.
[[nodiscard]] int32_t ReadDataDirectories32(FileWrapObject* object, int32_t handle,
                                            uint8_t directories[pe::kDataDirectoriesSize],
                                            const uint8_t optionalHeader[pe::kOptionalHeader32Size]);
[[nodiscard]] int32_t ReadDataDirectories64(FileWrapObject* object, int32_t handle,
                                            uint8_t directories[pe::kDataDirectoriesSize],
                                            const uint8_t optionalHeader[pe::kOptionalHeader64Size]);

// The offset of section header `index`, with the position left there; -1 when
// the seek does not land there. The index is not compared with
// NumberOfSections.
[[nodiscard]] int32_t SectionHeaderOffset(FileWrapObject* object, int32_t handle, int32_t index);

// 0 when SectionHeaderOffset gives -1; else reads 40 bytes there, seeks back
// to the header's start and returns 1, whether or not all 40 bytes arrived.
[[nodiscard]] int32_t ReadSectionHeaderByIndex(FileWrapObject* object, int32_t handle,
                                               int32_t index,
                                               uint8_t sectionHeader[pe::kSectionHeaderSize]);

// Offset of the first section header, in table order, whose 9-byte name (the
// 8 name bytes and a zero) equals the zero-terminated text, ASCII letters
// compared without regard to case; -1 when none. The search ends where the
// file does (a header cut short is still compared, its missing bytes as 0).
// The position is left behind the last header read.
[[nodiscard]] int32_t FindSectionHeaderOffset(FileWrapObject* object, int32_t handle,
                                              const char* name);

// 0 when FindSectionHeaderOffset gives -1; else reads the header (count not
// checked) into the buffer, seeks back to where the name search left the
// position and returns 1.
[[nodiscard]] int32_t FindSectionHeaderByName(FileWrapObject* object, int32_t handle,
                                              const char* name,
                                              uint8_t sectionHeader[pe::kSectionHeaderSize]);

// 1 with the header of the highest-indexed section whose SizeOfRawData is not
// 0; 0 when the buffer is null, there are no sections, a header cannot be
// located, or no section has raw data.
[[nodiscard]] int32_t FindLastRawSection(FileWrapObject* object, int32_t handle,
                                         uint8_t sectionHeader[pe::kSectionHeaderSize]);

// The file offset of an RVA, or -1. The section holding the RVA is found in
// three passes over the table (the highest index wins within a pass):
//   1. VirtualAddress <= RVA < end, end = VirtualAddress + max(VirtualSize,
//      SizeOfRawData), or 0xFFFFFFFF when that wraps;
//   2. the last section with the end included;
//   3. the RVA rounded down to min(SectionAlignment, 512), end excluded.
// Sections with SizeOfRawData 0 never match. The offset is RVA -
// VirtualAddress + raw start, the raw start being PointerToRawData rounded
// down to min(FileAlignment, 512), or unrounded when Subsystem is 1. An RVA
// below the lowest VirtualAddress of the table (headers with SizeOfRawData 0
// included) maps to itself, and so does every RVA when the last header cannot
// be read whole.
[[nodiscard]] int32_t RvaToOffset(FileWrapObject* object, int32_t handle, uint32_t rva);

// RvaToOffset of AddressOfEntryPoint.
[[nodiscard]] int32_t EntryPointOffset(FileWrapObject* object, int32_t handle);

// 1 with the 9-byte name and the 40-byte header of the section that holds
// AddressOfEntryPoint (the three passes of RvaToOffset, without its extra
// rules); else 0.
[[nodiscard]] int32_t FindEntrySection(FileWrapObject* object, int32_t handle,
                                       uint8_t name[pe::kSectionNameBufferSize],
                                       uint8_t sectionHeader[pe::kSectionHeaderSize]);

// 1 with the index, the 9-byte name and the 40-byte header of the section
// whose raw data holds the file offset: PointerToRawData <= offset <
// PointerToRawData + SizeOfRawData, from the last header down (SizeOfRawData
// 0 is not skipped), then the last header again with the end included; else
// 0. A negative offset lies in no section; a raw range that runs past
// 0xFFFFFFFF holds every offset above its start.
[[nodiscard]] int32_t FindSectionByFileOffset(FileWrapObject* object, int32_t handle,
                                              uint8_t name[pe::kSectionNameBufferSize],
                                              int32_t offset, int32_t* index,
                                              uint8_t sectionHeader[pe::kSectionHeaderSize]);

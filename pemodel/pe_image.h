// The PE image model: a lazily parsed, cached model of one PE file.
//
// Nothing is read when the object is set up. Every piece (a header, an
// offset, the directory table, the section table, the section roles, the
// import layers, the CLR header) is read through the image's BlockCache the
// first time somebody asks for it. Each piece has an attempted bit and a
// succeeded bit in one of the flag-word pairs: the first request sets the
// attempted bit and parses; later requests answer from the cache, or fail at
// once without touching the file when the first attempt failed. A piece that
// depends on a failed piece fails too; no piece is ever retried, except a
// DLL's function list whose building failed before it stored a count.
//
// The object is shared with the engine: the PeImage that the engine hands to a
// record check is built by the engine, and these operations fill its caches in
// place. Every field of it therefore sits at a fixed byte offset, which the
// interface header gives and checks. The regions named engineReserved* belong
// to the engine's own model; no operation here reads or writes them
// (ResetPeImage zero-fills them on objects we own).
//
// Results: 1 for success and 0 for failure; offsets, counts and indices are
// signed 32-bit with -1 for "none". No signature ("MZ", "PE\0\0") is checked:
// e_lfanew and every other field is used as found.
#pragma once

#include <bit>
#include <cstdint>

#include "frame/file_wrap.h"
#include "pemodel/block_cache.h"

static_assert(std::endian::native == std::endian::little,
              "the model copies little-endian file structures byte for byte");

// The structures (PeImage, the PE/COFF headers it copies, the import records,
// the metadata root summary) are the interface's, include/voridev1.h, with
// their layout checks; these are the module's names for its constants.

inline constexpr uint32_t kSectionExecutable = VORIDEV1_SECTION_EXECUTABLE;
inline constexpr uint32_t kClrMetaDataRvaOffset = VORIDEV1_CLR_METADATA_RVA_OFFSET;
inline constexpr uint32_t kImportNameSize = VORIDEV1_IMPORT_NAME_SIZE;
inline constexpr uint32_t kMetadataSignature = VORIDEV1_METADATA_SIGNATURE;

// ---- Section roles ----

enum SectionRole : int32_t {
  FirstSection = VORIDEV1_ROLE_FIRST_SECTION,
  FirstEmptySection = VORIDEV1_ROLE_FIRST_EMPTY_SECTION,
  FirstRawSection = VORIDEV1_ROLE_FIRST_RAW_SECTION,
  LastSection = VORIDEV1_ROLE_LAST_SECTION,
  LastEmptySection = VORIDEV1_ROLE_LAST_EMPTY_SECTION,
  LastRawSection = VORIDEV1_ROLE_LAST_RAW_SECTION,
  EntrySection = VORIDEV1_ROLE_ENTRY_SECTION,
  HighestRawPointerSection = VORIDEV1_ROLE_HIGHEST_RAW_POINTER_SECTION,
  LowestRawPointerSection = VORIDEV1_ROLE_LOWEST_RAW_POINTER_SECTION,
  SmallestSection = VORIDEV1_ROLE_SMALLEST_SECTION,
  LargestSection = VORIDEV1_ROLE_LARGEST_SECTION,
  OtherCodeSection = VORIDEV1_ROLE_OTHER_CODE_SECTION,
};
inline constexpr int32_t kSectionRoleCount = VORIDEV1_SECTION_ROLE_COUNT;

// ---- The image ----

inline constexpr int32_t kDirectoryCountMax = VORIDEV1_DIRECTORY_COUNT_MAX;
inline constexpr int32_t kEntryBytesSize = VORIDEV1_ENTRY_BYTES_SIZE;

// Bits of the first flag-word pair.
inline constexpr uint32_t kPieceDosHeaderOffset = VORIDEV1_PIECE_DOS_HEADER_OFFSET;
inline constexpr uint32_t kPieceDosHeader = VORIDEV1_PIECE_DOS_HEADER;
inline constexpr uint32_t kPieceNtHeadersOffset = VORIDEV1_PIECE_NT_HEADERS_OFFSET;
inline constexpr uint32_t kPieceFileHeaderOffset = VORIDEV1_PIECE_FILE_HEADER_OFFSET;
inline constexpr uint32_t kPieceFileHeader = VORIDEV1_PIECE_FILE_HEADER;
inline constexpr uint32_t kPieceOptionalHeaderOffset = VORIDEV1_PIECE_OPTIONAL_HEADER_OFFSET;
inline constexpr uint32_t kPieceOptionalHeader = VORIDEV1_PIECE_OPTIONAL_HEADER;
inline constexpr uint32_t kPieceDirectoryTableOffset = VORIDEV1_PIECE_DIRECTORY_TABLE_OFFSET;
inline constexpr uint32_t kPieceDirectories = VORIDEV1_PIECE_DIRECTORIES;
inline constexpr uint32_t kPieceSectionTableOffset = VORIDEV1_PIECE_SECTION_TABLE_OFFSET;
inline constexpr uint32_t kPieceSectionTable = VORIDEV1_PIECE_SECTION_TABLE;
inline constexpr uint32_t kPieceSectionRoles = VORIDEV1_PIECE_SECTION_ROLES;
inline constexpr uint32_t kPieceImportDescriptors = VORIDEV1_PIECE_IMPORT_DESCRIPTORS;
inline constexpr uint32_t kPieceImportDlls = VORIDEV1_PIECE_IMPORT_DLLS;
inline constexpr uint32_t kPieceOptionalHeaderView = VORIDEV1_PIECE_OPTIONAL_HEADER_VIEW;
// Bits of the second pair.
inline constexpr uint32_t kPieceEntryBytes = VORIDEV1_PIECE_ENTRY_BYTES;
inline constexpr uint32_t kPieceEntryPointOffset = VORIDEV1_PIECE_ENTRY_POINT_OFFSET;
// Bits of the fourth pair.
inline constexpr uint32_t kPieceClrHeaderOffset = VORIDEV1_PIECE_CLR_HEADER_OFFSET;
inline constexpr uint32_t kPieceClrHeader = VORIDEV1_PIECE_CLR_HEADER;
inline constexpr uint32_t kPieceMetadataRootOffset = VORIDEV1_PIECE_METADATA_ROOT_OFFSET;
inline constexpr uint32_t kPieceMetadataRoot = VORIDEV1_PIECE_METADATA_ROOT;

// ---- Lifecycle ----

// Gives every field its reset value: -1 offsets and handle, width 1, null
// pointers, zero flags, counts and copies, every role -1.
void ResetPeImage(PeImage* image);
// 0 when the file object or the cache is null or the handle or size is
// negative; otherwise resets the image, stores the five values and answers 1.
[[nodiscard]] int32_t InitPeImage(PeImage* image, FileWrapObject* fileObject, int32_t handle,
                                  int32_t fileSize, BlockCache* cache, int32_t width);
// Frees, through PlatformLib, the section table and the import arrays (each
// DLL's function array included), then resets the image. Neither closes the
// handle nor releases the cache. Always 1.
int32_t ReleasePeImage(PeImage* image);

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
// The file offset of the directory's VirtualAddress (headers excluded from the
// mapping); 0 on failure. The pair is copied only on success.
[[nodiscard]] int32_t ImageDirectoryOffset(PeImage* image, int32_t index, PeDataDirectory* out);

// ---- Sections, roles and address mapping ----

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
// Cached even when the entry point maps nowhere (-1).
[[nodiscard]] int32_t ImageEntryPointOffset(PeImage* image);
// End of the LastRawSection's raw data when it lies within the file, else -1.
[[nodiscard]] int32_t ImageOverlayOffset(PeImage* image);
// Copies up to *count of the (at most 1024) bytes at the entry point and
// writes the number copied to *count.
[[nodiscard]] int32_t ImageEntryBytes(PeImage* image, uint8_t* out, int32_t* count);

// Positioned read over a file-wrap object, by file offset (positionIsOffset
// non-zero) or by RVA. Zero-fills the whole buffer, then reads
// min(wanted, bufferSize) bytes; 1 and *count, or 0.
[[nodiscard]] int32_t ReadAt(FileWrapObject* fileObject, int32_t handle, int32_t fileSize,
                             int32_t position, int32_t wanted, int32_t bufferSize, void* buffer,
                             int32_t* count, int32_t positionIsOffset);

// ---- Imports ----

inline constexpr int32_t kMaxImportDescriptors = VORIDEV1_MAX_IMPORT_DESCRIPTORS;
inline constexpr int32_t kMaxImportThunks = VORIDEV1_MAX_IMPORT_THUNKS;

[[nodiscard]] int32_t LoadImportDescriptors(PeImage* image);
[[nodiscard]] int32_t ImportDescriptorCount(PeImage* image);
[[nodiscard]] int32_t LoadImportDlls(PeImage* image);
// 0 from the first call on an empty thunk list, 1 from later ones.
[[nodiscard]] int32_t LoadImportFunctions(PeImage* image, int32_t dll);
[[nodiscard]] int32_t ImportFunctionCount(PeImage* image, int32_t dll);
[[nodiscard]] int32_t GetImportDll(PeImage* image, int32_t dll, ImportDllName* out,
                                   ImportDescriptor* descriptor);
[[nodiscard]] int32_t GetImportFunction(PeImage* image, int32_t function, int32_t dll,
                                        ImportFunctionRecord* out, ImportDllName* dllName,
                                        ImportDescriptor* descriptor);

// ---- CLR header and metadata root ----

[[nodiscard]] int32_t ClrHeaderOffset(PeImage* image);
[[nodiscard]] int32_t GetClrHeader(PeImage* image, ClrHeader* out);
[[nodiscard]] int32_t MetadataRootOffset(PeImage* image);
[[nodiscard]] int32_t GetMetadataRoot(PeImage* image, MetadataRootSummary* out);
[[nodiscard]] int32_t IsManagedImage(PeImage* image);

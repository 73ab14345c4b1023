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

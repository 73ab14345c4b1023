// Byte layouts of the fixed PE/COFF headers: sizes, field offsets and tiny
// accessors over raw header bytes. The readers hand out headers as raw byte
// arrays; every consumer reads their fields through these, so the offsets are
// written down once.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/le.h"

namespace pe {

// ---- sizes ----
inline constexpr uint32_t kDosHeaderSize = 64;
inline constexpr uint32_t kFileHeaderSize = 20;
inline constexpr uint32_t kOptionalHeader32Size = 96;   // without directories
inline constexpr uint32_t kOptionalHeader64Size = 112;  // without directories
inline constexpr uint32_t kDataDirectorySize = 8;
inline constexpr uint32_t kMaxDataDirectories = 16;
inline constexpr uint32_t kDataDirectoriesSize = kDataDirectorySize * kMaxDataDirectories;  // 128
inline constexpr uint32_t kSectionHeaderSize = 40;
inline constexpr uint32_t kSectionNameSize = 8;
// A section name as handed out: the 8 name bytes and a terminating zero.
inline constexpr uint32_t kSectionNameBufferSize = kSectionNameSize + 1;

// ---- DOS header ----
inline constexpr uint32_t kDosMagic = 0;    // u16 "MZ"
inline constexpr uint32_t kDosLfanew = 60;  // u32 e_lfanew

// Offsets of the headers relative to e_lfanew.
inline constexpr uint32_t kFileHeaderFromPe = 4;
inline constexpr uint32_t kOptionalHeaderFromPe = 24;

// ---- IMAGE_FILE_HEADER ----
inline constexpr uint32_t kFhMachine = 0;               // u16
inline constexpr uint32_t kFhNumberOfSections = 2;      // u16
inline constexpr uint32_t kFhTimeDateStamp = 4;         // u32
inline constexpr uint32_t kFhPointerToSymbolTable = 8;  // u32
inline constexpr uint32_t kFhNumberOfSymbols = 12;      // u32
inline constexpr uint32_t kFhSizeOfOptionalHeader = 16; // u16
inline constexpr uint32_t kFhCharacteristics = 18;      // u16

// ---- optional header, fields common to both layouts ----
inline constexpr uint32_t kOhMagic = 0;                        // u16
inline constexpr uint32_t kOhMajorLinkerVersion = 2;           // u8
inline constexpr uint32_t kOhMinorLinkerVersion = 3;           // u8
inline constexpr uint32_t kOhSizeOfCode = 4;                   // u32
inline constexpr uint32_t kOhSizeOfInitializedData = 8;        // u32
inline constexpr uint32_t kOhSizeOfUninitializedData = 12;     // u32
inline constexpr uint32_t kOhAddressOfEntryPoint = 16;         // u32
inline constexpr uint32_t kOhBaseOfCode = 20;                  // u32
inline constexpr uint32_t kOhSectionAlignment = 32;            // u32
inline constexpr uint32_t kOhFileAlignment = 36;               // u32
inline constexpr uint32_t kOhMajorOperatingSystemVersion = 40; // u16
inline constexpr uint32_t kOhMinorOperatingSystemVersion = 42; // u16
inline constexpr uint32_t kOhMajorImageVersion = 44;           // u16
inline constexpr uint32_t kOhMinorImageVersion = 46;           // u16
inline constexpr uint32_t kOhMajorSubsystemVersion = 48;       // u16
inline constexpr uint32_t kOhMinorSubsystemVersion = 50;       // u16
inline constexpr uint32_t kOhWin32VersionValue = 52;           // u32
inline constexpr uint32_t kOhSizeOfImage = 56;                 // u32
inline constexpr uint32_t kOhSizeOfHeaders = 60;               // u32
inline constexpr uint32_t kOhCheckSum = 64;                    // u32
inline constexpr uint32_t kOhSubsystem = 68;                   // u16
inline constexpr uint32_t kOhDllCharacteristics = 70;          // u16

// ---- PE32 layout (Magic 0x10B) ----
inline constexpr uint16_t kMagicPe32 = 0x10B;
inline constexpr uint32_t kOh32BaseOfData = 24;           // u32
inline constexpr uint32_t kOh32ImageBase = 28;            // u32
inline constexpr uint32_t kOh32SizeOfStackReserve = 72;   // u32
inline constexpr uint32_t kOh32SizeOfStackCommit = 76;    // u32
inline constexpr uint32_t kOh32SizeOfHeapReserve = 80;    // u32
inline constexpr uint32_t kOh32SizeOfHeapCommit = 84;     // u32
inline constexpr uint32_t kOh32LoaderFlags = 88;          // u32
inline constexpr uint32_t kOh32NumberOfRvaAndSizes = 92;  // u32

// ---- PE32+ layout (Magic 0x20B) ----
inline constexpr uint16_t kMagicPe32Plus = 0x20B;
inline constexpr uint32_t kOh64ImageBase = 24;             // u64
inline constexpr uint32_t kOh64SizeOfStackReserve = 72;    // u64
inline constexpr uint32_t kOh64SizeOfStackCommit = 80;     // u64
inline constexpr uint32_t kOh64SizeOfHeapReserve = 88;     // u64
inline constexpr uint32_t kOh64SizeOfHeapCommit = 96;      // u64
inline constexpr uint32_t kOh64LoaderFlags = 104;          // u32
inline constexpr uint32_t kOh64NumberOfRvaAndSizes = 108;  // u32

// ---- IMAGE_DATA_DIRECTORY ----
inline constexpr uint32_t kDdVirtualAddress = 0;  // u32
inline constexpr uint32_t kDdSize = 4;            // u32

// Data directory indices.
inline constexpr uint32_t kDirExport = 0;
inline constexpr uint32_t kDirImport = 1;
inline constexpr uint32_t kDirResource = 2;
inline constexpr uint32_t kDirException = 3;
inline constexpr uint32_t kDirSecurity = 4;
inline constexpr uint32_t kDirBaseReloc = 5;
inline constexpr uint32_t kDirDebug = 6;
inline constexpr uint32_t kDirArchitecture = 7;
inline constexpr uint32_t kDirGlobalPtr = 8;
inline constexpr uint32_t kDirTls = 9;
inline constexpr uint32_t kDirLoadConfig = 10;
inline constexpr uint32_t kDirBoundImport = 11;
inline constexpr uint32_t kDirIat = 12;
inline constexpr uint32_t kDirDelayImport = 13;
inline constexpr uint32_t kDirClr = 14;

// ---- IMAGE_SECTION_HEADER ----
inline constexpr uint32_t kShName = 0;                   // 8 bytes
inline constexpr uint32_t kShVirtualSize = 8;            // u32
inline constexpr uint32_t kShVirtualAddress = 12;        // u32
inline constexpr uint32_t kShSizeOfRawData = 16;         // u32
inline constexpr uint32_t kShPointerToRawData = 20;      // u32
inline constexpr uint32_t kShPointerToRelocations = 24;  // u32
inline constexpr uint32_t kShPointerToLinenumbers = 28;  // u32
inline constexpr uint32_t kShNumberOfRelocations = 32;   // u16
inline constexpr uint32_t kShNumberOfLinenumbers = 34;   // u16
inline constexpr uint32_t kShCharacteristics = 36;       // u32

static_assert(kShCharacteristics + 4 == kSectionHeaderSize);
static_assert(kFhCharacteristics + 2 == kFileHeaderSize);
static_assert(kOh32NumberOfRvaAndSizes + 4 == kOptionalHeader32Size);
static_assert(kOh64NumberOfRvaAndSizes + 4 == kOptionalHeader64Size);
static_assert(kOptionalHeaderFromPe == kFileHeaderFromPe + kFileHeaderSize);

// ---- accessors over raw header bytes (the buffers are at least the size of
// their header, so the offsets are in range by construction) ----

// DOS header (64 bytes).
inline uint32_t DosLfanew(const uint8_t* dos) { return LoadU32(dos + kDosLfanew); }

// File header (20 bytes).
inline uint16_t FhMachine(const uint8_t* fh) { return LoadU16(fh + kFhMachine); }
inline uint16_t FhNumberOfSections(const uint8_t* fh) { return LoadU16(fh + kFhNumberOfSections); }
inline uint32_t FhTimeDateStamp(const uint8_t* fh) { return LoadU32(fh + kFhTimeDateStamp); }
inline uint16_t FhSizeOfOptionalHeader(const uint8_t* fh) {
  return LoadU16(fh + kFhSizeOfOptionalHeader);
}
inline uint16_t FhCharacteristics(const uint8_t* fh) { return LoadU16(fh + kFhCharacteristics); }

// Optional header (96 bytes for PE32, 112 for PE32+); the common fields
// read the same in both.
inline uint16_t OhMagic(const uint8_t* oh) { return LoadU16(oh + kOhMagic); }
inline uint8_t OhMajorLinkerVersion(const uint8_t* oh) { return oh[kOhMajorLinkerVersion]; }
inline uint8_t OhMinorLinkerVersion(const uint8_t* oh) { return oh[kOhMinorLinkerVersion]; }
inline uint32_t OhSizeOfCode(const uint8_t* oh) { return LoadU32(oh + kOhSizeOfCode); }
inline uint32_t OhSizeOfInitializedData(const uint8_t* oh) {
  return LoadU32(oh + kOhSizeOfInitializedData);
}
inline uint32_t OhSizeOfUninitializedData(const uint8_t* oh) {
  return LoadU32(oh + kOhSizeOfUninitializedData);
}
inline uint32_t OhAddressOfEntryPoint(const uint8_t* oh) {
  return LoadU32(oh + kOhAddressOfEntryPoint);
}
inline uint32_t OhBaseOfCode(const uint8_t* oh) { return LoadU32(oh + kOhBaseOfCode); }
inline uint32_t OhSectionAlignment(const uint8_t* oh) { return LoadU32(oh + kOhSectionAlignment); }
inline uint32_t OhFileAlignment(const uint8_t* oh) { return LoadU32(oh + kOhFileAlignment); }
inline uint16_t OhMajorOperatingSystemVersion(const uint8_t* oh) {
  return LoadU16(oh + kOhMajorOperatingSystemVersion);
}
inline uint16_t OhMinorOperatingSystemVersion(const uint8_t* oh) {
  return LoadU16(oh + kOhMinorOperatingSystemVersion);
}
inline uint16_t OhMajorImageVersion(const uint8_t* oh) { return LoadU16(oh + kOhMajorImageVersion); }
inline uint16_t OhMinorImageVersion(const uint8_t* oh) { return LoadU16(oh + kOhMinorImageVersion); }
inline uint16_t OhMajorSubsystemVersion(const uint8_t* oh) {
  return LoadU16(oh + kOhMajorSubsystemVersion);
}
inline uint16_t OhMinorSubsystemVersion(const uint8_t* oh) {
  return LoadU16(oh + kOhMinorSubsystemVersion);
}
inline uint32_t OhSizeOfImage(const uint8_t* oh) { return LoadU32(oh + kOhSizeOfImage); }
inline uint32_t OhSizeOfHeaders(const uint8_t* oh) { return LoadU32(oh + kOhSizeOfHeaders); }
inline uint32_t OhCheckSum(const uint8_t* oh) { return LoadU32(oh + kOhCheckSum); }
inline uint16_t OhSubsystem(const uint8_t* oh) { return LoadU16(oh + kOhSubsystem); }
inline uint16_t OhDllCharacteristics(const uint8_t* oh) {
  return LoadU16(oh + kOhDllCharacteristics);
}
// PE32 layout (96 bytes).
inline uint32_t Oh32BaseOfData(const uint8_t* oh) { return LoadU32(oh + kOh32BaseOfData); }
inline uint32_t Oh32ImageBase(const uint8_t* oh) { return LoadU32(oh + kOh32ImageBase); }
inline uint32_t Oh32NumberOfRvaAndSizes(const uint8_t* oh) {
  return LoadU32(oh + kOh32NumberOfRvaAndSizes);
}
// PE32+ layout (112 bytes).
inline uint64_t Oh64ImageBase(const uint8_t* oh) { return LoadU64(oh + kOh64ImageBase); }
inline uint32_t Oh64NumberOfRvaAndSizes(const uint8_t* oh) {
  return LoadU32(oh + kOh64NumberOfRvaAndSizes);
}

// Data directory array (128 bytes); index below 16.
inline uint32_t DdVirtualAddress(const uint8_t* dirs, uint32_t index) {
  return LoadU32(dirs + (index % kMaxDataDirectories) * kDataDirectorySize + kDdVirtualAddress);
}
inline uint32_t DdSize(const uint8_t* dirs, uint32_t index) {
  return LoadU32(dirs + (index % kMaxDataDirectories) * kDataDirectorySize + kDdSize);
}

// Section header (40 bytes).
inline uint32_t ShVirtualSize(const uint8_t* sh) { return LoadU32(sh + kShVirtualSize); }
inline uint32_t ShVirtualAddress(const uint8_t* sh) { return LoadU32(sh + kShVirtualAddress); }
inline uint32_t ShSizeOfRawData(const uint8_t* sh) { return LoadU32(sh + kShSizeOfRawData); }
inline uint32_t ShPointerToRawData(const uint8_t* sh) { return LoadU32(sh + kShPointerToRawData); }
inline uint32_t ShPointerToRelocations(const uint8_t* sh) {
  return LoadU32(sh + kShPointerToRelocations);
}
inline uint32_t ShPointerToLinenumbers(const uint8_t* sh) {
  return LoadU32(sh + kShPointerToLinenumbers);
}
inline uint16_t ShNumberOfRelocations(const uint8_t* sh) {
  return LoadU16(sh + kShNumberOfRelocations);
}
inline uint16_t ShNumberOfLinenumbers(const uint8_t* sh) {
  return LoadU16(sh + kShNumberOfLinenumbers);
}
inline uint32_t ShCharacteristics(const uint8_t* sh) { return LoadU32(sh + kShCharacteristics); }
inline void ShSetSizeOfRawData(uint8_t* sh, uint32_t v) { StoreU32(sh + kShSizeOfRawData, v); }
// The 9-byte name buffer of a section header: its 8 name bytes and a zero.
inline void ShNameBuffer(const uint8_t* sh, uint8_t name[kSectionNameBufferSize]) {
  std::memcpy(name, sh + kShName, kSectionNameSize);
  name[kSectionNameSize] = 0;
}

}  // namespace pe

// Byte layouts of the fixed PE/COFF headers: sizes, field offsets and tiny
// accessors over raw header bytes. The readers hand out headers as raw byte
// arrays; every consumer reads their fields through these, so the offsets are
// written down once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/le.h"
#include "voridev1.h"

namespace pe {

// The structures are the binary interface's (include/voridev1.h), where each
// field's offset is checked; every size and offset here is taken from them,
// so the readers' byte offsets and the model's structures are one definition.

// ---- sizes ----
inline constexpr uint32_t kDosHeaderSize = sizeof(PeDosHeader);
inline constexpr uint32_t kFileHeaderSize = sizeof(PeFileHeader);
inline constexpr uint32_t kOptionalHeader32Size = sizeof(PeOptionalHeader32);
inline constexpr uint32_t kOptionalHeader64Size = sizeof(PeOptionalHeader64);
inline constexpr uint32_t kDataDirectorySize = sizeof(PeDataDirectory);
inline constexpr uint32_t kMaxDataDirectories = VORIDEV1_DIRECTORY_COUNT_MAX;
inline constexpr uint32_t kDataDirectoriesSize = kDataDirectorySize * kMaxDataDirectories;  // 128
inline constexpr uint32_t kSectionHeaderSize = sizeof(PeSectionHeader);
inline constexpr uint32_t kSectionNameSize = VORIDEV1_SECTION_NAME_SIZE;
// A section name as handed out: the 8 name bytes and a terminating zero.
inline constexpr uint32_t kSectionNameBufferSize = kSectionNameSize + 1;

// ---- DOS header ----
inline constexpr uint32_t kDosMagic = offsetof(PeDosHeader, e_magic);    // u16 "MZ"
inline constexpr uint32_t kDosLfanew = offsetof(PeDosHeader, e_lfanew);  // u32 e_lfanew

// Offsets of the headers relative to e_lfanew.
inline constexpr uint32_t kFileHeaderFromPe = 4;
inline constexpr uint32_t kOptionalHeaderFromPe = kFileHeaderFromPe + kFileHeaderSize;

// ---- IMAGE_FILE_HEADER ----
#define VX_FH(field) offsetof(PeFileHeader, field)
inline constexpr uint32_t kFhMachine = VX_FH(Machine);                            // u16
inline constexpr uint32_t kFhNumberOfSections = VX_FH(NumberOfSections);          // u16
inline constexpr uint32_t kFhTimeDateStamp = VX_FH(TimeDateStamp);                // u32
inline constexpr uint32_t kFhPointerToSymbolTable = VX_FH(PointerToSymbolTable);  // u32
inline constexpr uint32_t kFhNumberOfSymbols = VX_FH(NumberOfSymbols);            // u32
inline constexpr uint32_t kFhSizeOfOptionalHeader = VX_FH(SizeOfOptionalHeader);  // u16
inline constexpr uint32_t kFhCharacteristics = VX_FH(Characteristics);            // u16
#undef VX_FH

// ---- optional header, fields common to both layouts ----
// Each stands at the same offset in both layouts, which VX_COMMON checks.
#define VX_OH(field) offsetof(PeOptionalHeader32, field)
#define VX_COMMON(name, field)                   \
  inline constexpr uint32_t name = VX_OH(field); \
  static_assert(offsetof(PeOptionalHeader64, field) == name)
VX_COMMON(kOhMagic, Magic);
VX_COMMON(kOhMajorLinkerVersion, MajorLinkerVersion);
VX_COMMON(kOhMinorLinkerVersion, MinorLinkerVersion);
VX_COMMON(kOhSizeOfCode, SizeOfCode);
VX_COMMON(kOhSizeOfInitializedData, SizeOfInitializedData);
VX_COMMON(kOhSizeOfUninitializedData, SizeOfUninitializedData);
VX_COMMON(kOhAddressOfEntryPoint, AddressOfEntryPoint);
VX_COMMON(kOhBaseOfCode, BaseOfCode);
VX_COMMON(kOhSectionAlignment, SectionAlignment);
VX_COMMON(kOhFileAlignment, FileAlignment);
VX_COMMON(kOhMajorOperatingSystemVersion, MajorOperatingSystemVersion);
VX_COMMON(kOhMinorOperatingSystemVersion, MinorOperatingSystemVersion);
VX_COMMON(kOhMajorImageVersion, MajorImageVersion);
VX_COMMON(kOhMinorImageVersion, MinorImageVersion);
VX_COMMON(kOhMajorSubsystemVersion, MajorSubsystemVersion);
VX_COMMON(kOhMinorSubsystemVersion, MinorSubsystemVersion);
VX_COMMON(kOhWin32VersionValue, Win32VersionValue);
VX_COMMON(kOhSizeOfImage, SizeOfImage);
VX_COMMON(kOhSizeOfHeaders, SizeOfHeaders);
VX_COMMON(kOhCheckSum, CheckSum);
VX_COMMON(kOhSubsystem, Subsystem);
VX_COMMON(kOhDllCharacteristics, DllCharacteristics);
#undef VX_COMMON

// ---- PE32 layout (Magic 0x10B) ----
inline constexpr uint16_t kMagicPe32 = VORIDEV1_MAGIC_PE32;
inline constexpr uint32_t kOh32BaseOfData = VX_OH(BaseOfData);                    // u32
inline constexpr uint32_t kOh32ImageBase = VX_OH(ImageBase);                      // u32
inline constexpr uint32_t kOh32SizeOfStackReserve = VX_OH(SizeOfStackReserve);    // u32
inline constexpr uint32_t kOh32SizeOfStackCommit = VX_OH(SizeOfStackCommit);      // u32
inline constexpr uint32_t kOh32SizeOfHeapReserve = VX_OH(SizeOfHeapReserve);      // u32
inline constexpr uint32_t kOh32SizeOfHeapCommit = VX_OH(SizeOfHeapCommit);        // u32
inline constexpr uint32_t kOh32LoaderFlags = VX_OH(LoaderFlags);                  // u32
inline constexpr uint32_t kOh32NumberOfRvaAndSizes = VX_OH(NumberOfRvaAndSizes);  // u32
#undef VX_OH

// ---- PE32+ layout (Magic 0x20B) ----
#define VX_OH64(field) offsetof(PeOptionalHeader64, field)
inline constexpr uint16_t kMagicPe32Plus = VORIDEV1_MAGIC_PE32_PLUS;
inline constexpr uint32_t kOh64ImageBase = VX_OH64(ImageBase);                      // u64
inline constexpr uint32_t kOh64SizeOfStackReserve = VX_OH64(SizeOfStackReserve);    // u64
inline constexpr uint32_t kOh64SizeOfStackCommit = VX_OH64(SizeOfStackCommit);      // u64
inline constexpr uint32_t kOh64SizeOfHeapReserve = VX_OH64(SizeOfHeapReserve);      // u64
inline constexpr uint32_t kOh64SizeOfHeapCommit = VX_OH64(SizeOfHeapCommit);        // u64
inline constexpr uint32_t kOh64LoaderFlags = VX_OH64(LoaderFlags);                  // u32
inline constexpr uint32_t kOh64NumberOfRvaAndSizes = VX_OH64(NumberOfRvaAndSizes);  // u32
#undef VX_OH64

// ---- IMAGE_DATA_DIRECTORY ----
inline constexpr uint32_t kDdVirtualAddress = offsetof(PeDataDirectory, VirtualAddress);  // u32
inline constexpr uint32_t kDdSize = offsetof(PeDataDirectory, Size);                      // u32

// Data directory indices.
inline constexpr uint32_t kDirExport = VORIDEV1_DIRECTORY_EXPORT;
inline constexpr uint32_t kDirImport = VORIDEV1_DIRECTORY_IMPORT;
inline constexpr uint32_t kDirResource = VORIDEV1_DIRECTORY_RESOURCE;
inline constexpr uint32_t kDirException = VORIDEV1_DIRECTORY_EXCEPTION;
inline constexpr uint32_t kDirSecurity = VORIDEV1_DIRECTORY_SECURITY;
inline constexpr uint32_t kDirBaseReloc = VORIDEV1_DIRECTORY_BASE_RELOCATION;
inline constexpr uint32_t kDirDebug = VORIDEV1_DIRECTORY_DEBUG;
inline constexpr uint32_t kDirArchitecture = VORIDEV1_DIRECTORY_ARCHITECTURE;
inline constexpr uint32_t kDirGlobalPtr = VORIDEV1_DIRECTORY_GLOBAL_POINTER;
inline constexpr uint32_t kDirTls = VORIDEV1_DIRECTORY_TLS;
inline constexpr uint32_t kDirLoadConfig = VORIDEV1_DIRECTORY_LOAD_CONFIG;
inline constexpr uint32_t kDirBoundImport = VORIDEV1_DIRECTORY_BOUND_IMPORT;
inline constexpr uint32_t kDirIat = VORIDEV1_DIRECTORY_IAT;
inline constexpr uint32_t kDirDelayImport = VORIDEV1_DIRECTORY_DELAY_IMPORT;
inline constexpr uint32_t kDirClr = VORIDEV1_DIRECTORY_CLR;

// ---- IMAGE_SECTION_HEADER ----
#define VX_SH(field) offsetof(PeSectionHeader, field)
inline constexpr uint32_t kShName = VX_SH(Name);                                  // 8 bytes
inline constexpr uint32_t kShVirtualSize = VX_SH(VirtualSize);                    // u32
inline constexpr uint32_t kShVirtualAddress = VX_SH(VirtualAddress);              // u32
inline constexpr uint32_t kShSizeOfRawData = VX_SH(SizeOfRawData);                // u32
inline constexpr uint32_t kShPointerToRawData = VX_SH(PointerToRawData);          // u32
inline constexpr uint32_t kShPointerToRelocations = VX_SH(PointerToRelocations);  // u32
inline constexpr uint32_t kShPointerToLinenumbers = VX_SH(PointerToLinenumbers);  // u32
inline constexpr uint32_t kShNumberOfRelocations = VX_SH(NumberOfRelocations);    // u16
inline constexpr uint32_t kShNumberOfLinenumbers = VX_SH(NumberOfLinenumbers);    // u16
inline constexpr uint32_t kShCharacteristics = VX_SH(Characteristics);            // u32
#undef VX_SH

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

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
// place. Every field below therefore sits at a fixed byte offset. The regions
// named engineReserved* belong to the engine's own model; no operation here
// reads or writes them (ResetPeImage zero-fills them on objects we own).
//
// Results: 1 for success and 0 for failure; offsets, counts and indices are
// signed 32-bit with -1 for "none". No signature ("MZ", "PE\0\0") is checked:
// e_lfanew and every other field is used as found.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "frame/file_wrap.h"
#include "pemodel/block_cache.h"

static_assert(std::endian::native == std::endian::little,
              "the model copies little-endian file structures byte for byte");

// ---- PE/COFF structures, copied byte for byte from the file ----

struct PeDosHeader {  // 64 bytes
  uint16_t e_magic;
  uint16_t e_cblp;
  uint16_t e_cp;
  uint16_t e_crlc;
  uint16_t e_cparhdr;
  uint16_t e_minalloc;
  uint16_t e_maxalloc;
  uint16_t e_ss;
  uint16_t e_sp;
  uint16_t e_csum;
  uint16_t e_ip;
  uint16_t e_cs;
  uint16_t e_lfarlc;
  uint16_t e_ovno;
  uint16_t e_res[4];
  uint16_t e_oemid;
  uint16_t e_oeminfo;
  uint16_t e_res2[10];
  uint32_t e_lfanew;
};

struct PeFileHeader {  // 20 bytes, IMAGE_FILE_HEADER
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};

// The PE32 optional header up to, not including, the data directories.
struct PeOptionalHeader32 {  // 96 bytes
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint32_t BaseOfData;
  uint32_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint32_t SizeOfStackReserve;
  uint32_t SizeOfStackCommit;
  uint32_t SizeOfHeapReserve;
  uint32_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
};

// The PE32+ optional header up to, not including, the data directories.
struct PeOptionalHeader64 {  // 112 bytes
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint64_t SizeOfStackReserve;
  uint64_t SizeOfStackCommit;
  uint64_t SizeOfHeapReserve;
  uint64_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
};

struct PeDataDirectory {  // 8 bytes
  uint32_t VirtualAddress;
  uint32_t Size;
};

struct PeSectionHeader {  // 40 bytes, IMAGE_SECTION_HEADER
  uint8_t Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};

inline constexpr uint32_t kSectionExecutable = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE

// IMAGE_COR20_HEADER, kept as the 72 bytes it is in the file. The one field
// the model uses is MetaData.VirtualAddress.
struct ClrHeader {
  uint8_t bytes[72];
};
inline constexpr uint32_t kClrMetaDataRvaOffset = 8;

// ---- Import layers (engine-visible records) ----

struct ImportDescriptor {  // 20 bytes, IMAGE_IMPORT_DESCRIPTOR
  uint32_t OriginalFirstThunk;
  uint32_t TimeDateStamp;
  uint32_t ForwarderChain;
  uint32_t Name;
  uint32_t FirstThunk;
};

inline constexpr uint32_t kImportNameSize = 30;  // at most 29 bytes and a zero

struct ImportFunctionRecord {  // 56 bytes
  int32_t index;                // index of the function within its DLL
  int32_t thunkOffset;          // file offset of the thunk walked
  uint32_t thunkValue;          // low 32 bits for 64-bit thunks
  int32_t iatOffset;            // file offset of the matching IAT entry, or -1
  uint32_t iatValue;            // value of that entry, or 0xFFFFFFFF
  int32_t hintNameOffset;       // -1 for an import by ordinal
  uint16_t hint;                // 0 for an import by ordinal
  char name[kImportNameSize];   // name, or the ordinal text
};

#pragma pack(push, 1)
// The name part of a DLL record, which GetImportDll copies out.
struct ImportDllName {  // 42 bytes
  int32_t index;        // index of the descriptor
  uint32_t nameRva;     // the descriptor's Name
  int32_t nameOffset;   // file offset of the name
  char name[kImportNameSize];
};

struct ImportDllRecord {  // 50 bytes, packed
  int32_t index;
  uint32_t nameRva;
  int32_t nameOffset;
  char name[kImportNameSize];
  int32_t functionCount;             // -1 until the function list is built
  ImportFunctionRecord* functions;   // null while none is built
};
#pragma pack(pop)

// ---- CLR metadata root ----

inline constexpr uint32_t kMetadataSignature = 0x424A5342;  // "BSJB"

struct MetadataRootSummary {  // 40 bytes
  uint32_t signature;
  uint16_t majorVersion;
  uint16_t minorVersion;
  uint32_t reserved;
  uint32_t versionLength;   // as stored in the file
  char version[20];         // at most the first 19 bytes, zero-terminated
  uint16_t flags;           // the field behind the full stored version string
  uint16_t streamCount;
};

// ---- Section roles ----

enum SectionRole : int32_t {
  FirstSection = 0,
  FirstEmptySection = 1,
  FirstRawSection = 2,
  LastSection = 3,
  LastEmptySection = 4,
  LastRawSection = 5,
  EntrySection = 6,
  HighestRawPointerSection = 7,
  LowestRawPointerSection = 8,
  SmallestSection = 9,
  LargestSection = 10,
  OtherCodeSection = 11,
};
inline constexpr int32_t kSectionRoleCount = 12;

// ---- The image ----

inline constexpr int32_t kDirectoryCountMax = 16;
inline constexpr int32_t kEntryBytesSize = 1024;
inline constexpr int32_t kDirectoryImport = 1;
inline constexpr int32_t kDirectoryClr = 14;

// Bits of the first flag-word pair.
inline constexpr uint32_t kPieceDosHeaderOffset = 0x1;
inline constexpr uint32_t kPieceDosHeader = 0x2;
inline constexpr uint32_t kPieceNtHeadersOffset = 0x4;
inline constexpr uint32_t kPieceFileHeaderOffset = 0x10;
inline constexpr uint32_t kPieceFileHeader = 0x20;
inline constexpr uint32_t kPieceOptionalHeaderOffset = 0x40;
inline constexpr uint32_t kPieceOptionalHeader = 0x80;
inline constexpr uint32_t kPieceDirectoryTableOffset = 0x100;
inline constexpr uint32_t kPieceDirectories = 0x200;
inline constexpr uint32_t kPieceSectionTableOffset = 0x400;
inline constexpr uint32_t kPieceSectionTable = 0x800;
inline constexpr uint32_t kPieceSectionRoles = 0x1000;
inline constexpr uint32_t kPieceImportDescriptors = 0x2000;
inline constexpr uint32_t kPieceImportDlls = 0x4000;
inline constexpr uint32_t kPieceOptionalHeaderView = 0x10000000;
// Bits of the second pair.
inline constexpr uint32_t kPieceEntryBytes = 0x200;
inline constexpr uint32_t kPieceEntryPointOffset = 0x400;
// Bits of the fourth pair.
inline constexpr uint32_t kPieceClrHeaderOffset = 0x1;
inline constexpr uint32_t kPieceClrHeader = 0x2;
inline constexpr uint32_t kPieceMetadataRootOffset = 0x4;
inline constexpr uint32_t kPieceMetadataRoot = 0x8;

struct PeImage {
  FileWrapObject* fileObject;              //    0
  int32_t handle;                          //    4
  int32_t fileSize;                        //    8
  BlockCache* cache;                       //   12
  int32_t width;                           //   16  1: PE32; any other value: PE32+
  uint32_t attempted1;                     //   20
  uint32_t succeeded1;                     //   24
  uint32_t attempted2;                     //   28
  uint32_t succeeded2;                     //   32
  uint32_t attempted3;                     //   36  not used by the module
  uint32_t succeeded3;                     //   40
  uint32_t attempted4;                     //   44
  uint32_t succeeded4;                     //   48
  int32_t dosHeaderOffset;                 //   52
  PeDosHeader dosHeader;                   //   56
  int32_t ntHeadersOffset;                 //  120
  uint8_t engineReserved124[4];            //  124
  int32_t fileHeaderOffset;                //  128
  PeFileHeader fileHeader;                 //  132
  int32_t optionalHeaderOffset;            //  152
  PeOptionalHeader32 optionalHeader32;     //  156
  uint8_t engineReserved252[4];            //  252
  PeOptionalHeader64 optionalHeader64;     //  256
  PeOptionalHeader32 optionalHeaderView;   //  368  PE32 layout for both widths
  uint8_t engineReserved464[2096];         //  464
  int32_t sectionTableOffset;              // 2560
  PeSectionHeader* sectionTable;           // 2564
  int32_t sectionCount;                    // 2568
  int32_t sectionRoles[kSectionRoleCount]; // 2572
  int32_t directoryTableOffset;            // 2620
  int32_t directoryCount;                  // 2624  NumberOfRvaAndSizes, cut to 16
  PeDataDirectory directories[kDirectoryCountMax];  // 2628
  ImportDescriptor* importDescriptors;     // 2756
  int32_t importDescriptorCount;           // 2760  0 ... 100
  ImportDllRecord* importDlls;             // 2764  importDescriptorCount records
  uint8_t engineReserved2768[120];         // 2768
  uint8_t entryBytes[kEntryBytesSize];     // 2888
  int32_t entryBytesCount;                 // 3912
  int32_t entryPointOffset;                // 3916
  uint8_t engineReserved3920[968];         // 3920
  int32_t clrHeaderOffset;                 // 4888
  ClrHeader clrHeader;                     // 4892
  int32_t metadataRootOffset;              // 4964
  MetadataRootSummary metadataRoot;        // 4968
};                                         // 5008

static_assert(sizeof(PeDosHeader) == 64 && offsetof(PeDosHeader, e_lfanew) == 60);
static_assert(sizeof(PeFileHeader) == 20);
static_assert(offsetof(PeFileHeader, NumberOfSections) == 2);
static_assert(offsetof(PeFileHeader, SizeOfOptionalHeader) == 16);
static_assert(sizeof(PeOptionalHeader32) == 96);
static_assert(offsetof(PeOptionalHeader32, AddressOfEntryPoint) == 16);
static_assert(offsetof(PeOptionalHeader32, BaseOfData) == 24);
static_assert(offsetof(PeOptionalHeader32, ImageBase) == 28);
static_assert(offsetof(PeOptionalHeader32, SectionAlignment) == 32);
static_assert(offsetof(PeOptionalHeader32, FileAlignment) == 36);
static_assert(offsetof(PeOptionalHeader32, Win32VersionValue) == 52);
static_assert(offsetof(PeOptionalHeader32, Subsystem) == 68);
static_assert(offsetof(PeOptionalHeader32, SizeOfStackReserve) == 72);
static_assert(offsetof(PeOptionalHeader32, LoaderFlags) == 88);
static_assert(offsetof(PeOptionalHeader32, NumberOfRvaAndSizes) == 92);
static_assert(sizeof(PeOptionalHeader64) == 112);
static_assert(offsetof(PeOptionalHeader64, ImageBase) == 24);
static_assert(offsetof(PeOptionalHeader64, SectionAlignment) == 32);
static_assert(offsetof(PeOptionalHeader64, FileAlignment) == 36);
static_assert(offsetof(PeOptionalHeader64, Subsystem) == 68);
static_assert(offsetof(PeOptionalHeader64, SizeOfStackReserve) == 72);
static_assert(offsetof(PeOptionalHeader64, SizeOfHeapCommit) == 96);
static_assert(offsetof(PeOptionalHeader64, LoaderFlags) == 104);
static_assert(offsetof(PeOptionalHeader64, NumberOfRvaAndSizes) == 108);
static_assert(sizeof(PeDataDirectory) == 8);
static_assert(sizeof(PeSectionHeader) == 40);
static_assert(offsetof(PeSectionHeader, VirtualSize) == 8);
static_assert(offsetof(PeSectionHeader, VirtualAddress) == 12);
static_assert(offsetof(PeSectionHeader, SizeOfRawData) == 16);
static_assert(offsetof(PeSectionHeader, PointerToRawData) == 20);
static_assert(offsetof(PeSectionHeader, NumberOfRelocations) == 32);
static_assert(offsetof(PeSectionHeader, Characteristics) == 36);
static_assert(sizeof(ClrHeader) == 72);

static_assert(sizeof(ImportDescriptor) == 20);
static_assert(offsetof(ImportDescriptor, OriginalFirstThunk) == 0);
static_assert(offsetof(ImportDescriptor, TimeDateStamp) == 4);
static_assert(offsetof(ImportDescriptor, ForwarderChain) == 8);
static_assert(offsetof(ImportDescriptor, Name) == 12);
static_assert(offsetof(ImportDescriptor, FirstThunk) == 16);
static_assert(sizeof(ImportFunctionRecord) == 56);
static_assert(offsetof(ImportFunctionRecord, index) == 0);
static_assert(offsetof(ImportFunctionRecord, thunkOffset) == 4);
static_assert(offsetof(ImportFunctionRecord, thunkValue) == 8);
static_assert(offsetof(ImportFunctionRecord, iatOffset) == 12);
static_assert(offsetof(ImportFunctionRecord, iatValue) == 16);
static_assert(offsetof(ImportFunctionRecord, hintNameOffset) == 20);
static_assert(offsetof(ImportFunctionRecord, hint) == 24);
static_assert(offsetof(ImportFunctionRecord, name) == 26);
static_assert(sizeof(ImportDllName) == 42);
static_assert(offsetof(ImportDllName, index) == 0);
static_assert(offsetof(ImportDllName, nameRva) == 4);
static_assert(offsetof(ImportDllName, nameOffset) == 8);
static_assert(offsetof(ImportDllName, name) == 12);
static_assert(sizeof(ImportDllRecord) == 50);
static_assert(offsetof(ImportDllRecord, index) == 0);
static_assert(offsetof(ImportDllRecord, nameRva) == 4);
static_assert(offsetof(ImportDllRecord, nameOffset) == 8);
static_assert(offsetof(ImportDllRecord, name) == 12);
static_assert(offsetof(ImportDllRecord, functionCount) == 42);
static_assert(offsetof(ImportDllRecord, functions) == 46);
static_assert(sizeof(MetadataRootSummary) == 40);
static_assert(offsetof(MetadataRootSummary, signature) == 0);
static_assert(offsetof(MetadataRootSummary, majorVersion) == 4);
static_assert(offsetof(MetadataRootSummary, minorVersion) == 6);
static_assert(offsetof(MetadataRootSummary, reserved) == 8);
static_assert(offsetof(MetadataRootSummary, versionLength) == 12);
static_assert(offsetof(MetadataRootSummary, version) == 16);
static_assert(offsetof(MetadataRootSummary, flags) == 36);
static_assert(offsetof(MetadataRootSummary, streamCount) == 38);

static_assert(offsetof(PeImage, fileObject) == 0);
static_assert(offsetof(PeImage, handle) == 4);
static_assert(offsetof(PeImage, fileSize) == 8);
static_assert(offsetof(PeImage, cache) == 12);
static_assert(offsetof(PeImage, width) == 16);
static_assert(offsetof(PeImage, attempted1) == 20);
static_assert(offsetof(PeImage, succeeded1) == 24);
static_assert(offsetof(PeImage, attempted2) == 28);
static_assert(offsetof(PeImage, succeeded2) == 32);
static_assert(offsetof(PeImage, attempted3) == 36);
static_assert(offsetof(PeImage, succeeded3) == 40);
static_assert(offsetof(PeImage, attempted4) == 44);
static_assert(offsetof(PeImage, succeeded4) == 48);
static_assert(offsetof(PeImage, dosHeaderOffset) == 52);
static_assert(offsetof(PeImage, dosHeader) == 56);
static_assert(offsetof(PeImage, ntHeadersOffset) == 120);
static_assert(offsetof(PeImage, fileHeaderOffset) == 128);
static_assert(offsetof(PeImage, fileHeader) == 132);
static_assert(offsetof(PeImage, optionalHeaderOffset) == 152);
static_assert(offsetof(PeImage, optionalHeader32) == 156);
static_assert(offsetof(PeImage, optionalHeader64) == 256);
static_assert(offsetof(PeImage, optionalHeaderView) == 368);
static_assert(offsetof(PeImage, sectionTableOffset) == 2560);
static_assert(offsetof(PeImage, sectionTable) == 2564);
static_assert(offsetof(PeImage, sectionCount) == 2568);
static_assert(offsetof(PeImage, sectionRoles) == 2572);
static_assert(offsetof(PeImage, directoryTableOffset) == 2620);
static_assert(offsetof(PeImage, directoryCount) == 2624);
static_assert(offsetof(PeImage, directories) == 2628);
static_assert(offsetof(PeImage, importDescriptors) == 2756);
static_assert(offsetof(PeImage, importDescriptorCount) == 2760);
static_assert(offsetof(PeImage, importDlls) == 2764);
static_assert(offsetof(PeImage, entryBytes) == 2888);
static_assert(offsetof(PeImage, entryBytesCount) == 3912);
static_assert(offsetof(PeImage, entryPointOffset) == 3916);
static_assert(offsetof(PeImage, clrHeaderOffset) == 4888);
static_assert(offsetof(PeImage, clrHeader) == 4892);
static_assert(offsetof(PeImage, metadataRootOffset) == 4964);
static_assert(offsetof(PeImage, metadataRoot) == 4968);
static_assert(sizeof(PeImage) == 5008);

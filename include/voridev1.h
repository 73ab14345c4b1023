/*
 * voridev1.h: the binary interface of voridev1.dll, the heuristic scanning
 * module, for the engine that loads it.
 *
 * The module is a 32-bit library (i386). An engine loads it by its full path,
 * resolves the six exports below, starts it with LibInit, and then
 *   - asks what embedded content a PE file carries (GetRealTypeByContents,
 *     GetRealTypeByContentsNew),
 *   - takes its detection records (HeurGetDetectionInfo), evaluates their
 *     conditions and patterns itself and calls each record's check for the
 *     verdict,
 *   - asks it to clean a file for the detections it can clean (HeurClean),
 * and stops it with LibDeinit. docs/engine-interface.md tells the whole
 * story: the order of the calls, the threads, who owns which memory.
 *
 * Everything here is plain C89 and compiles as C89 to C11 and as C++. Every
 * structure that crosses the boundary has its size and the offset of every
 * field checked at compile time, so a compiler that lays one out differently
 * stops the build instead of corrupting the module's memory. Structures
 * marked packed are byte-packed; the others have no padding by construction.
 * All values are little-endian; pointers are 32 bits wide.
 *
 * Conventions of every call: 1 means success or a hit, 0 failure or no hit;
 * offsets, counts and indices are signed 32-bit values with -1 for "none".
 */
#ifndef VORIDEV1_H
#define VORIDEV1_H

#include <stddef.h> /* offsetof */

/* ---- Fixed-width integers ----
 * C89 has no <stdint.h>: where the language has it, these are its types (so
 * that C++ code can mix them with uint32_t freely); otherwise the plain type
 * that <limits.h> shows to have the width. The sizes are checked below. */
#if (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L) || \
    (defined(__cplusplus) && __cplusplus >= 201103L) || (defined(_MSC_VER) && _MSC_VER >= 1600)
#include <stdint.h>
typedef uint8_t voridev1_u8;
typedef uint16_t voridev1_u16;
typedef uint32_t voridev1_u32;
typedef int32_t voridev1_i32;
#else
#include <limits.h>
typedef unsigned char voridev1_u8;
typedef unsigned short voridev1_u16;
#if UINT_MAX == 0xFFFFFFFFUL
typedef unsigned int voridev1_u32;
typedef int voridev1_i32;
#else
typedef unsigned long voridev1_u32;
typedef long voridev1_i32;
#endif
#endif

/* VORIDEV1_ASSERT(name, condition): a compile-time check; name is a unique
 * identifier that C89's fallback (an array of size -1) turns into a type. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define VORIDEV1_ASSERT(name, condition) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VORIDEV1_ASSERT(name, condition) _Static_assert(condition, #name)
#else
#define VORIDEV1_ASSERT(name, condition) \
  typedef char voridev1_assert_##name[(condition) ? 1 : -1]
#endif
#define VORIDEV1_AT(type, field, offset) \
  VORIDEV1_ASSERT(type##_##field, offsetof(type, field) == (offset))

VORIDEV1_ASSERT(u8_is_1_byte, sizeof(voridev1_u8) == 1);
VORIDEV1_ASSERT(u16_is_2_bytes, sizeof(voridev1_u16) == 2);
VORIDEV1_ASSERT(u32_is_4_bytes, sizeof(voridev1_u32) == 4);
VORIDEV1_ASSERT(i32_is_4_bytes, sizeof(voridev1_i32) == 4);
/* The module is a 32-bit library: its structures hold 32-bit pointers, and
 * only a 32-bit engine can load it. */
VORIDEV1_ASSERT(pointers_are_32_bits, sizeof(void*) == 4);

/* ---- Calling convention ----
 * Every function of the interface (the exports, the record checks, the
 * file-wrap slots, the file SDK's entry points) is cdecl: arguments on the
 * stack right to left, the caller pops them, the result in eax. */
#if defined(_MSC_VER) || defined(__MINGW32__) || defined(__CYGWIN__)
#define VORIDEV1_CALL __cdecl
#elif defined(__GNUC__) && defined(__i386__)
#define VORIDEV1_CALL __attribute__((__cdecl__))
#else
#define VORIDEV1_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ====================================================================== */
/* File access: the file-wrap object of the file SDK (zazavoz.dll)         */
/* ====================================================================== */

/* A handle is what Open answers; -1 is never one. The SDK's handles belong to
 * the process, not to the object that opened them: a handle opened through
 * one FileWrapObject works through any other (GetRealTypeByContents relies on
 * it), and stays open when that object is deleted. */
enum Voridev1FileConstants {
  VORIDEV1_OPEN_READ_ONLY = 0x8000,  /* Open flags: binary, read-only */
  VORIDEV1_OPEN_READ_WRITE = 0x8002, /* binary, read and write */
  VORIDEV1_SEEK_START = 0,           /* Seek origins */
  VORIDEV1_SEEK_END = 2,
  VORIDEV1_NO_SUCH_FILE = -1, /* what Exists answers for a path that is not there */
  VORIDEV1_FILE_SLOT_COUNT = 20
};

typedef voridev1_i32(VORIDEV1_CALL* FwExistsFn)(const char* path, voridev1_i32 reserved);
typedef voridev1_i32(VORIDEV1_CALL* FwOpenFn)(const char* path, voridev1_i32 flags,
                                              voridev1_i32 reserved);
typedef voridev1_i32(VORIDEV1_CALL* FwSeekFn)(voridev1_i32 handle, voridev1_i32 offset,
                                              voridev1_i32 origin);
typedef voridev1_i32(VORIDEV1_CALL* FwReadFn)(voridev1_i32 handle, void* buffer,
                                              voridev1_i32 count);
typedef voridev1_i32(VORIDEV1_CALL* FwWriteFn)(voridev1_i32 handle, const void* buffer,
                                               voridev1_i32 count);
typedef voridev1_i32(VORIDEV1_CALL* FwCloseFn)(voridev1_i32 handle);
typedef voridev1_i32(VORIDEV1_CALL* FwTellFn)(voridev1_i32 handle);
typedef voridev1_i32(VORIDEV1_CALL* FwTruncateFn)(voridev1_i32 handle, voridev1_i32 newSize);
typedef voridev1_i32(VORIDEV1_CALL* FwLengthFn)(voridev1_i32 handle);
typedef voridev1_i32(VORIDEV1_CALL* FwDeleteFn)(const char* path);
typedef voridev1_i32(VORIDEV1_CALL* FwSetPermissionsFn)(const char* path, voridev1_i32 mode);

/* The object is its own table: its address is that of 20 function pointers
 * indexed by slot, with nothing in front, so slot i is called directly. The
 * module calls only the named slots; the others are the SDK's own. */
typedef struct FileWrapObject {
  FwExistsFn Exists;                 /* slot 0: (path, 0) -> -1 when there is no such file */
  FwOpenFn Open;                     /* slot 1: (path, VORIDEV1_OPEN_*, 0) -> handle, or -1 */
  FwSeekFn Seek;                     /* slot 2: (handle, offset, VORIDEV1_SEEK_*) -> new position */
  FwReadFn Read;                     /* slot 3: (handle, buffer, count) -> bytes read */
  void* Slot4;
  FwWriteFn Write;                   /* slot 5: (handle, buffer, count) -> bytes written */
  FwCloseFn Close;                   /* slot 6: (handle) */
  FwTellFn Tell;                     /* slot 7: (handle) -> position */
  void* Slot8;
  void* Slot9;
  void* Slot10;
  FwTruncateFn Truncate;             /* slot 11: (handle, new size) */
  void* Slot12;
  FwLengthFn Length;                 /* slot 13: (handle) -> size in bytes */
  void* Slot14;
  void* Slot15;
  void* Slot16;
  void* Slot17;
  FwDeleteFn Delete;                 /* slot 18: (path) -> 1 on success */
  FwSetPermissionsFn SetPermissions; /* slot 19: (path, mode), mode 0x180 owner read and write */
} FileWrapObject;

/* The file SDK's two entry points, resolved by name from zazavoz.dll:
 * CreateFileWrapObject writes a new object through its argument and answers
 * non-zero on success; DeleteFileWrapObject releases one (handles opened
 * through it stay open). */
typedef voridev1_i32(VORIDEV1_CALL* CreateFileWrapObjectFn)(FileWrapObject** object);
typedef void(VORIDEV1_CALL* DeleteFileWrapObjectFn)(FileWrapObject* object);

VORIDEV1_AT(FileWrapObject, Exists, 0 * 4);
VORIDEV1_AT(FileWrapObject, Open, 1 * 4);
VORIDEV1_AT(FileWrapObject, Seek, 2 * 4);
VORIDEV1_AT(FileWrapObject, Read, 3 * 4);
VORIDEV1_AT(FileWrapObject, Write, 5 * 4);
VORIDEV1_AT(FileWrapObject, Close, 6 * 4);
VORIDEV1_AT(FileWrapObject, Tell, 7 * 4);
VORIDEV1_AT(FileWrapObject, Truncate, 11 * 4);
VORIDEV1_AT(FileWrapObject, Length, 13 * 4);
VORIDEV1_AT(FileWrapObject, Delete, 18 * 4);
VORIDEV1_AT(FileWrapObject, SetPermissions, 19 * 4);
VORIDEV1_ASSERT(FileWrapObject_size, sizeof(FileWrapObject) == VORIDEV1_FILE_SLOT_COUNT * 4);

/* ====================================================================== */
/* Memory shared with the module: PlatformLib (zezavivo.dll)              */
/* ====================================================================== */

/* The arrays and nodes the record checks add to the engine's PeImage and
 * BlockCache come from PlatformLib, the platform module beside voridev1.dll;
 * the engine frees them with the same module's free. On Windows its entry
 * points are exported by ordinal only. */
enum Voridev1PlatformOrdinal {
  VORIDEV1_PLATFORM_ALLOCATE = 16,        /* (size, 0, 0, 0, 0) -> block or null */
  VORIDEV1_PLATFORM_ALLOCATE_ZEROED = 17, /* (count, size, 0, 0, 0, 0) -> zeroed block or null */
  VORIDEV1_PLATFORM_FREE = 19             /* (block) */
};
typedef void*(VORIDEV1_CALL* PlatformAllocateFn)(voridev1_u32 size, voridev1_u32 reserved1,
                                                 voridev1_u32 reserved2, voridev1_u32 reserved3,
                                                 voridev1_u32 reserved4);
typedef void*(VORIDEV1_CALL* PlatformAllocateZeroedFn)(voridev1_u32 count,
                                                       voridev1_u32 elementSize,
                                                       voridev1_u32 reserved1,
                                                       voridev1_u32 reserved2,
                                                       voridev1_u32 reserved3,
                                                       voridev1_u32 reserved4);
typedef void(VORIDEV1_CALL* PlatformFreeFn)(void* block);

/* ====================================================================== */
/* Real type by contents                                                   */
/* ====================================================================== */

/* The kinds of embedded content the module recognises (DetectionResult.id). */
enum Voridev1RealType {
  VORIDEV1_REALTYPE_NULLSOFT = 5093, /* a Nullsoft installer's first data block header */
  VORIDEV1_REALTYPE_RAR = 5108,      /* a RAR archive behind the last section */
  VORIDEV1_REALTYPE_CABINET = 5110,  /* a cabinet file inside an RCDATA resource */
  VORIDEV1_REALTYPE_AUTOIT = 5113    /* an AutoIt executable's script block */
};

/* What GetRealTypeByContents(New) writes on a hit. On a miss the module
 * leaves it as the caller set it. */
typedef struct DetectionResult {
  voridev1_u32 id;     /* VORIDEV1_REALTYPE_*: what the content is */
  voridev1_u32 offset; /* file offset at which it starts */
  voridev1_u32 length; /* bytes the engine is to read from there next (256 or 4096) */
} DetectionResult;

VORIDEV1_AT(DetectionResult, id, 0);
VORIDEV1_AT(DetectionResult, offset, 4);
VORIDEV1_AT(DetectionResult, length, 8);
VORIDEV1_ASSERT(DetectionResult_size, sizeof(DetectionResult) == 12);

/* ====================================================================== */
/* PE/COFF structures, as they stand in the file                           */
/* ====================================================================== */

enum Voridev1PeConstants {
  VORIDEV1_MAGIC_PE32 = 0x10B,      /* optional header Magic */
  VORIDEV1_MAGIC_PE32_PLUS = 0x20B,
  VORIDEV1_SECTION_NAME_SIZE = 8,   /* name bytes of a section header, not terminated */
  VORIDEV1_SECTION_EXECUTABLE = 0x20000000, /* section Characteristics: IMAGE_SCN_MEM_EXECUTE */
  VORIDEV1_DIRECTORY_COUNT_MAX = 16 /* data directories a header can have */
};

/* Data directory indices. */
enum Voridev1Directory {
  VORIDEV1_DIRECTORY_EXPORT = 0,
  VORIDEV1_DIRECTORY_IMPORT = 1,
  VORIDEV1_DIRECTORY_RESOURCE = 2,
  VORIDEV1_DIRECTORY_EXCEPTION = 3,
  VORIDEV1_DIRECTORY_SECURITY = 4,
  VORIDEV1_DIRECTORY_BASE_RELOCATION = 5,
  VORIDEV1_DIRECTORY_DEBUG = 6,
  VORIDEV1_DIRECTORY_ARCHITECTURE = 7,
  VORIDEV1_DIRECTORY_GLOBAL_POINTER = 8,
  VORIDEV1_DIRECTORY_TLS = 9,
  VORIDEV1_DIRECTORY_LOAD_CONFIG = 10,
  VORIDEV1_DIRECTORY_BOUND_IMPORT = 11,
  VORIDEV1_DIRECTORY_IAT = 12,
  VORIDEV1_DIRECTORY_DELAY_IMPORT = 13,
  VORIDEV1_DIRECTORY_CLR = 14
};

/* A 64-bit field of a PE32+ header as its two halves (C89 has no 64-bit
 * integer; the halves also keep the structure's alignment at 4 bytes). */
typedef struct PeU64 {
  voridev1_u32 low;
  voridev1_u32 high;
} PeU64;

typedef struct PeDosHeader { /* 64 bytes, IMAGE_DOS_HEADER */
  voridev1_u16 e_magic;      /* "MZ" in a PE file; the model does not check it */
  voridev1_u16 e_cblp;
  voridev1_u16 e_cp;
  voridev1_u16 e_crlc;
  voridev1_u16 e_cparhdr;
  voridev1_u16 e_minalloc;
  voridev1_u16 e_maxalloc;
  voridev1_u16 e_ss;
  voridev1_u16 e_sp;
  voridev1_u16 e_csum;
  voridev1_u16 e_ip;
  voridev1_u16 e_cs;
  voridev1_u16 e_lfarlc;
  voridev1_u16 e_ovno;
  voridev1_u16 e_res[4];
  voridev1_u16 e_oemid;
  voridev1_u16 e_oeminfo;
  voridev1_u16 e_res2[10];
  voridev1_u32 e_lfanew;     /* file offset of "PE\0\0", used as found */
} PeDosHeader;

typedef struct PeFileHeader { /* 20 bytes, IMAGE_FILE_HEADER */
  voridev1_u16 Machine;
  voridev1_u16 NumberOfSections;
  voridev1_u32 TimeDateStamp;
  voridev1_u32 PointerToSymbolTable;
  voridev1_u32 NumberOfSymbols;
  voridev1_u16 SizeOfOptionalHeader;
  voridev1_u16 Characteristics;
} PeFileHeader;

/* The PE32 optional header up to, not including, its data directories. */
typedef struct PeOptionalHeader32 { /* 96 bytes */
  voridev1_u16 Magic;
  voridev1_u8 MajorLinkerVersion;
  voridev1_u8 MinorLinkerVersion;
  voridev1_u32 SizeOfCode;
  voridev1_u32 SizeOfInitializedData;
  voridev1_u32 SizeOfUninitializedData;
  voridev1_u32 AddressOfEntryPoint;
  voridev1_u32 BaseOfCode;
  voridev1_u32 BaseOfData;
  voridev1_u32 ImageBase;
  voridev1_u32 SectionAlignment;
  voridev1_u32 FileAlignment;
  voridev1_u16 MajorOperatingSystemVersion;
  voridev1_u16 MinorOperatingSystemVersion;
  voridev1_u16 MajorImageVersion;
  voridev1_u16 MinorImageVersion;
  voridev1_u16 MajorSubsystemVersion;
  voridev1_u16 MinorSubsystemVersion;
  voridev1_u32 Win32VersionValue;
  voridev1_u32 SizeOfImage;
  voridev1_u32 SizeOfHeaders;
  voridev1_u32 CheckSum;
  voridev1_u16 Subsystem;
  voridev1_u16 DllCharacteristics;
  voridev1_u32 SizeOfStackReserve;
  voridev1_u32 SizeOfStackCommit;
  voridev1_u32 SizeOfHeapReserve;
  voridev1_u32 SizeOfHeapCommit;
  voridev1_u32 LoaderFlags;
  voridev1_u32 NumberOfRvaAndSizes;
} PeOptionalHeader32;

/* The PE32+ optional header up to, not including, its data directories. */
typedef struct PeOptionalHeader64 { /* 112 bytes */
  voridev1_u16 Magic;
  voridev1_u8 MajorLinkerVersion;
  voridev1_u8 MinorLinkerVersion;
  voridev1_u32 SizeOfCode;
  voridev1_u32 SizeOfInitializedData;
  voridev1_u32 SizeOfUninitializedData;
  voridev1_u32 AddressOfEntryPoint;
  voridev1_u32 BaseOfCode;
  PeU64 ImageBase;
  voridev1_u32 SectionAlignment;
  voridev1_u32 FileAlignment;
  voridev1_u16 MajorOperatingSystemVersion;
  voridev1_u16 MinorOperatingSystemVersion;
  voridev1_u16 MajorImageVersion;
  voridev1_u16 MinorImageVersion;
  voridev1_u16 MajorSubsystemVersion;
  voridev1_u16 MinorSubsystemVersion;
  voridev1_u32 Win32VersionValue;
  voridev1_u32 SizeOfImage;
  voridev1_u32 SizeOfHeaders;
  voridev1_u32 CheckSum;
  voridev1_u16 Subsystem;
  voridev1_u16 DllCharacteristics;
  PeU64 SizeOfStackReserve;
  PeU64 SizeOfStackCommit;
  PeU64 SizeOfHeapReserve;
  PeU64 SizeOfHeapCommit;
  voridev1_u32 LoaderFlags;
  voridev1_u32 NumberOfRvaAndSizes;
} PeOptionalHeader64;

typedef struct PeDataDirectory { /* 8 bytes, IMAGE_DATA_DIRECTORY */
  voridev1_u32 VirtualAddress;
  voridev1_u32 Size;
} PeDataDirectory;

typedef struct PeSectionHeader { /* 40 bytes, IMAGE_SECTION_HEADER */
  voridev1_u8 Name[VORIDEV1_SECTION_NAME_SIZE]; /* zero-padded, not always terminated */
  voridev1_u32 VirtualSize;
  voridev1_u32 VirtualAddress;
  voridev1_u32 SizeOfRawData;
  voridev1_u32 PointerToRawData;
  voridev1_u32 PointerToRelocations;
  voridev1_u32 PointerToLinenumbers;
  voridev1_u16 NumberOfRelocations;
  voridev1_u16 NumberOfLinenumbers;
  voridev1_u32 Characteristics;
} PeSectionHeader;

typedef struct ImportDescriptor { /* 20 bytes, IMAGE_IMPORT_DESCRIPTOR */
  voridev1_u32 OriginalFirstThunk; /* RVA of the import lookup table, or 0 */
  voridev1_u32 TimeDateStamp;
  voridev1_u32 ForwarderChain;
  voridev1_u32 Name;               /* RVA of the DLL's name */
  voridev1_u32 FirstThunk;         /* RVA of the import address table */
} ImportDescriptor;

VORIDEV1_AT(PeU64, low, 0);
VORIDEV1_AT(PeU64, high, 4);
VORIDEV1_ASSERT(PeU64_size, sizeof(PeU64) == 8);

VORIDEV1_AT(PeDosHeader, e_magic, 0);
VORIDEV1_AT(PeDosHeader, e_cblp, 2);
VORIDEV1_AT(PeDosHeader, e_cp, 4);
VORIDEV1_AT(PeDosHeader, e_crlc, 6);
VORIDEV1_AT(PeDosHeader, e_cparhdr, 8);
VORIDEV1_AT(PeDosHeader, e_minalloc, 10);
VORIDEV1_AT(PeDosHeader, e_maxalloc, 12);
VORIDEV1_AT(PeDosHeader, e_ss, 14);
VORIDEV1_AT(PeDosHeader, e_sp, 16);
VORIDEV1_AT(PeDosHeader, e_csum, 18);
VORIDEV1_AT(PeDosHeader, e_ip, 20);
VORIDEV1_AT(PeDosHeader, e_cs, 22);
VORIDEV1_AT(PeDosHeader, e_lfarlc, 24);
VORIDEV1_AT(PeDosHeader, e_ovno, 26);
VORIDEV1_AT(PeDosHeader, e_res, 28);
VORIDEV1_AT(PeDosHeader, e_oemid, 36);
VORIDEV1_AT(PeDosHeader, e_oeminfo, 38);
VORIDEV1_AT(PeDosHeader, e_res2, 40);
VORIDEV1_AT(PeDosHeader, e_lfanew, 60);
VORIDEV1_ASSERT(PeDosHeader_size, sizeof(PeDosHeader) == 64);

VORIDEV1_AT(PeFileHeader, Machine, 0);
VORIDEV1_AT(PeFileHeader, NumberOfSections, 2);
VORIDEV1_AT(PeFileHeader, TimeDateStamp, 4);
VORIDEV1_AT(PeFileHeader, PointerToSymbolTable, 8);
VORIDEV1_AT(PeFileHeader, NumberOfSymbols, 12);
VORIDEV1_AT(PeFileHeader, SizeOfOptionalHeader, 16);
VORIDEV1_AT(PeFileHeader, Characteristics, 18);
VORIDEV1_ASSERT(PeFileHeader_size, sizeof(PeFileHeader) == 20);

VORIDEV1_AT(PeOptionalHeader32, Magic, 0);
VORIDEV1_AT(PeOptionalHeader32, MajorLinkerVersion, 2);
VORIDEV1_AT(PeOptionalHeader32, MinorLinkerVersion, 3);
VORIDEV1_AT(PeOptionalHeader32, SizeOfCode, 4);
VORIDEV1_AT(PeOptionalHeader32, SizeOfInitializedData, 8);
VORIDEV1_AT(PeOptionalHeader32, SizeOfUninitializedData, 12);
VORIDEV1_AT(PeOptionalHeader32, AddressOfEntryPoint, 16);
VORIDEV1_AT(PeOptionalHeader32, BaseOfCode, 20);
VORIDEV1_AT(PeOptionalHeader32, BaseOfData, 24);
VORIDEV1_AT(PeOptionalHeader32, ImageBase, 28);
VORIDEV1_AT(PeOptionalHeader32, SectionAlignment, 32);
VORIDEV1_AT(PeOptionalHeader32, FileAlignment, 36);
VORIDEV1_AT(PeOptionalHeader32, MajorOperatingSystemVersion, 40);
VORIDEV1_AT(PeOptionalHeader32, MinorOperatingSystemVersion, 42);
VORIDEV1_AT(PeOptionalHeader32, MajorImageVersion, 44);
VORIDEV1_AT(PeOptionalHeader32, MinorImageVersion, 46);
VORIDEV1_AT(PeOptionalHeader32, MajorSubsystemVersion, 48);
VORIDEV1_AT(PeOptionalHeader32, MinorSubsystemVersion, 50);
VORIDEV1_AT(PeOptionalHeader32, Win32VersionValue, 52);
VORIDEV1_AT(PeOptionalHeader32, SizeOfImage, 56);
VORIDEV1_AT(PeOptionalHeader32, SizeOfHeaders, 60);
VORIDEV1_AT(PeOptionalHeader32, CheckSum, 64);
VORIDEV1_AT(PeOptionalHeader32, Subsystem, 68);
VORIDEV1_AT(PeOptionalHeader32, DllCharacteristics, 70);
VORIDEV1_AT(PeOptionalHeader32, SizeOfStackReserve, 72);
VORIDEV1_AT(PeOptionalHeader32, SizeOfStackCommit, 76);
VORIDEV1_AT(PeOptionalHeader32, SizeOfHeapReserve, 80);
VORIDEV1_AT(PeOptionalHeader32, SizeOfHeapCommit, 84);
VORIDEV1_AT(PeOptionalHeader32, LoaderFlags, 88);
VORIDEV1_AT(PeOptionalHeader32, NumberOfRvaAndSizes, 92);
VORIDEV1_ASSERT(PeOptionalHeader32_size, sizeof(PeOptionalHeader32) == 96);

VORIDEV1_AT(PeOptionalHeader64, Magic, 0);
VORIDEV1_AT(PeOptionalHeader64, MajorLinkerVersion, 2);
VORIDEV1_AT(PeOptionalHeader64, MinorLinkerVersion, 3);
VORIDEV1_AT(PeOptionalHeader64, SizeOfCode, 4);
VORIDEV1_AT(PeOptionalHeader64, SizeOfInitializedData, 8);
VORIDEV1_AT(PeOptionalHeader64, SizeOfUninitializedData, 12);
VORIDEV1_AT(PeOptionalHeader64, AddressOfEntryPoint, 16);
VORIDEV1_AT(PeOptionalHeader64, BaseOfCode, 20);
VORIDEV1_AT(PeOptionalHeader64, ImageBase, 24);
VORIDEV1_AT(PeOptionalHeader64, SectionAlignment, 32);
VORIDEV1_AT(PeOptionalHeader64, FileAlignment, 36);
VORIDEV1_AT(PeOptionalHeader64, MajorOperatingSystemVersion, 40);
VORIDEV1_AT(PeOptionalHeader64, MinorOperatingSystemVersion, 42);
VORIDEV1_AT(PeOptionalHeader64, MajorImageVersion, 44);
VORIDEV1_AT(PeOptionalHeader64, MinorImageVersion, 46);
VORIDEV1_AT(PeOptionalHeader64, MajorSubsystemVersion, 48);
VORIDEV1_AT(PeOptionalHeader64, MinorSubsystemVersion, 50);
VORIDEV1_AT(PeOptionalHeader64, Win32VersionValue, 52);
VORIDEV1_AT(PeOptionalHeader64, SizeOfImage, 56);
VORIDEV1_AT(PeOptionalHeader64, SizeOfHeaders, 60);
VORIDEV1_AT(PeOptionalHeader64, CheckSum, 64);
VORIDEV1_AT(PeOptionalHeader64, Subsystem, 68);
VORIDEV1_AT(PeOptionalHeader64, DllCharacteristics, 70);
VORIDEV1_AT(PeOptionalHeader64, SizeOfStackReserve, 72);
VORIDEV1_AT(PeOptionalHeader64, SizeOfStackCommit, 80);
VORIDEV1_AT(PeOptionalHeader64, SizeOfHeapReserve, 88);
VORIDEV1_AT(PeOptionalHeader64, SizeOfHeapCommit, 96);
VORIDEV1_AT(PeOptionalHeader64, LoaderFlags, 104);
VORIDEV1_AT(PeOptionalHeader64, NumberOfRvaAndSizes, 108);
VORIDEV1_ASSERT(PeOptionalHeader64_size, sizeof(PeOptionalHeader64) == 112);

VORIDEV1_AT(PeDataDirectory, VirtualAddress, 0);
VORIDEV1_AT(PeDataDirectory, Size, 4);
VORIDEV1_ASSERT(PeDataDirectory_size, sizeof(PeDataDirectory) == 8);

VORIDEV1_AT(PeSectionHeader, Name, 0);
VORIDEV1_AT(PeSectionHeader, VirtualSize, 8);
VORIDEV1_AT(PeSectionHeader, VirtualAddress, 12);
VORIDEV1_AT(PeSectionHeader, SizeOfRawData, 16);
VORIDEV1_AT(PeSectionHeader, PointerToRawData, 20);
VORIDEV1_AT(PeSectionHeader, PointerToRelocations, 24);
VORIDEV1_AT(PeSectionHeader, PointerToLinenumbers, 28);
VORIDEV1_AT(PeSectionHeader, NumberOfRelocations, 32);
VORIDEV1_AT(PeSectionHeader, NumberOfLinenumbers, 34);
VORIDEV1_AT(PeSectionHeader, Characteristics, 36);
VORIDEV1_ASSERT(PeSectionHeader_size, sizeof(PeSectionHeader) == 40);

VORIDEV1_AT(ImportDescriptor, OriginalFirstThunk, 0);
VORIDEV1_AT(ImportDescriptor, TimeDateStamp, 4);
VORIDEV1_AT(ImportDescriptor, ForwarderChain, 8);
VORIDEV1_AT(ImportDescriptor, Name, 12);
VORIDEV1_AT(ImportDescriptor, FirstThunk, 16);
VORIDEV1_ASSERT(ImportDescriptor_size, sizeof(ImportDescriptor) == 20);

/* ====================================================================== */
/* BlockCache: small reads of one open file served from whole blocks       */
/* ====================================================================== */

/* The engine builds the BlockCache of every PeImage it hands to a record
 * check (the module's own caches use blocks of 4096 bytes and 10 buckets);
 * the checks' reads add nodes to it in place. Block k of the file lives in
 * bucket k % bucketCount, in a list that is never evicted. To build one, set
 * the five values and give it a zero-filled array of bucketCount buckets
 * (PlatformLib's allocate-zeroed serves).
 * The nodes come from PlatformLib's allocate operation (above), so whoever
 * releases the cache frees every node with PlatformLib's free, and the bucket
 * array with whatever gave it. The cache does not own the handle: release it
 * before the handle is closed. */
enum Voridev1CacheConstants {
  VORIDEV1_MAX_BLOCK_SIZE = 4096 /* the most bytes a block (and a node) holds */
};

typedef struct BlockNode BlockNode;
struct BlockNode {                           /* 4108 bytes, allocated by the module */
  voridev1_u8 data[VORIDEV1_MAX_BLOCK_SIZE]; /* the block's bytes as read */
  voridev1_i32 length;                       /* valid bytes in data */
  voridev1_i32 start;                        /* file offset of data[0], a multiple of blockSize */
  BlockNode* next;                           /* next node of the same bucket, or null */
};

typedef struct BlockBucket { /* 8 bytes */
  BlockNode* first;          /* null while the bucket is empty */
  BlockNode* last;           /* null while the bucket is empty */
} BlockBucket;

typedef struct BlockCache {   /* 24 bytes */
  FileWrapObject* fileObject; /* owner of the handle; null when not initialised */
  voridev1_i32 handle;        /* open file handle; -1 when not initialised */
  voridev1_i32 fileSize;      /* size of the file in bytes; -1 when not initialised */
  voridev1_i32 blockSize;     /* bytes per block, 1 to VORIDEV1_MAX_BLOCK_SIZE */
  voridev1_u32 bucketCount;   /* number of buckets, at least 1 */
  BlockBucket* buckets;       /* bucketCount buckets, zero-filled at first */
} BlockCache;

VORIDEV1_AT(BlockNode, data, 0);
VORIDEV1_AT(BlockNode, length, 4096);
VORIDEV1_AT(BlockNode, start, 4100);
VORIDEV1_AT(BlockNode, next, 4104);
VORIDEV1_ASSERT(BlockNode_size, sizeof(BlockNode) == 4108);
VORIDEV1_AT(BlockBucket, first, 0);
VORIDEV1_AT(BlockBucket, last, 4);
VORIDEV1_ASSERT(BlockBucket_size, sizeof(BlockBucket) == 8);
VORIDEV1_AT(BlockCache, fileObject, 0);
VORIDEV1_AT(BlockCache, handle, 4);
VORIDEV1_AT(BlockCache, fileSize, 8);
VORIDEV1_AT(BlockCache, blockSize, 12);
VORIDEV1_AT(BlockCache, bucketCount, 16);
VORIDEV1_AT(BlockCache, buckets, 20);
VORIDEV1_ASSERT(BlockCache_size, sizeof(BlockCache) == 24);

/* ====================================================================== */
/* PeImage: the lazily parsed model of one PE file, shared with the engine */
/* ====================================================================== */

/* The engine builds one PeImage per file and hands it to every record
 * check; the checks fill its caches in place, so that what one check parsed
 * the next one finds. Every cached piece has a bit in one pair of flag
 * words: the first request sets the bit in attempted*, parses, and on
 * success sets it in succeeded*; a later request answers from the cache, or
 * fails at once when the first attempt failed. Nothing is ever parsed twice.
 *
 * To build one, zero the whole object, then give it its reset values:
 *   handle, fileSize              the open file (as in its BlockCache)
 *   fileObject, cache             the file's FileWrapObject and BlockCache
 *   width                         1 for PE32, 2 for PE32+ (say, from Magic)
 *   dosHeaderOffset, ntHeadersOffset, fileHeaderOffset,
 *   optionalHeaderOffset, sectionTableOffset, directoryTableOffset,
 *   entryPointOffset, clrHeaderOffset, metadataRootOffset     -1
 *   sectionRoles[0..11]           -1
 * and leave everything else 0. The arrays the checks allocate into it
 * (sectionTable, importDescriptors, importDlls and each DLL's functions)
 * come from PlatformLib's allocate operation; whoever releases the image
 * frees them with PlatformLib's free. The regions named
 * engineReserved* are the engine's: the module never touches them.
 *
 * The model never checks the "MZ" and "PE\0\0" marks: an engine that wants
 * only PE files tests them itself before it evaluates any record. */

enum Voridev1ImageConstants {
  VORIDEV1_WIDTH_PE32 = 1,          /* PeImage.width; any other value reads PE32+ */
  VORIDEV1_WIDTH_PE32_PLUS = 2,
  VORIDEV1_ENTRY_BYTES_SIZE = 1024, /* bytes cached at the entry point */
  VORIDEV1_SECTION_ROLE_COUNT = 12,
  VORIDEV1_IMPORT_NAME_SIZE = 30,   /* DLL and function names: 29 bytes and a zero */
  VORIDEV1_MAX_IMPORT_DESCRIPTORS = 100, /* descriptors read, at most */
  VORIDEV1_MAX_IMPORT_THUNKS = 100,      /* functions read per DLL, at most */
  VORIDEV1_CLR_HEADER_SIZE = 72,         /* IMAGE_COR20_HEADER */
  VORIDEV1_CLR_METADATA_RVA_OFFSET = 8,  /* MetaData.VirtualAddress within it */
  VORIDEV1_METADATA_SIGNATURE = 0x424A5342 /* "BSJB" read as a little-endian u32 */
};

/* The sections the model names by role (PeImage.sectionRoles[role] holds
 * the section's index, -1 when there is none). A section is raw when its
 * SizeOfRawData is not 0 and its PointerToRawData lies below the file size. */
enum Voridev1SectionRole {
  VORIDEV1_ROLE_FIRST_SECTION = 0,       /* index 0 */
  VORIDEV1_ROLE_FIRST_EMPTY_SECTION = 1, /* the first with SizeOfRawData 0 */
  VORIDEV1_ROLE_FIRST_RAW_SECTION = 2,
  VORIDEV1_ROLE_LAST_SECTION = 3,        /* index count - 1 */
  VORIDEV1_ROLE_LAST_EMPTY_SECTION = 4,
  VORIDEV1_ROLE_LAST_RAW_SECTION = 5,
  VORIDEV1_ROLE_ENTRY_SECTION = 6,       /* the one AddressOfEntryPoint maps into */
  VORIDEV1_ROLE_HIGHEST_RAW_POINTER_SECTION = 7,
  VORIDEV1_ROLE_LOWEST_RAW_POINTER_SECTION = 8,
  VORIDEV1_ROLE_SMALLEST_SECTION = 9,    /* by max(VirtualSize, SizeOfRawData) */
  VORIDEV1_ROLE_LARGEST_SECTION = 10,
  VORIDEV1_ROLE_OTHER_CODE_SECTION = 11  /* an executable raw section besides the entry's */
};

/* Bits of the flag-word pairs: attempted1/succeeded1 ... */
enum Voridev1PieceBits1 {
  VORIDEV1_PIECE_DOS_HEADER_OFFSET = 0x1,
  VORIDEV1_PIECE_DOS_HEADER = 0x2,
  VORIDEV1_PIECE_NT_HEADERS_OFFSET = 0x4,
  VORIDEV1_PIECE_FILE_HEADER_OFFSET = 0x10,
  VORIDEV1_PIECE_FILE_HEADER = 0x20,
  VORIDEV1_PIECE_OPTIONAL_HEADER_OFFSET = 0x40,
  VORIDEV1_PIECE_OPTIONAL_HEADER = 0x80, /* either width: the first reader decides */
  VORIDEV1_PIECE_DIRECTORY_TABLE_OFFSET = 0x100,
  VORIDEV1_PIECE_DIRECTORIES = 0x200,
  VORIDEV1_PIECE_SECTION_TABLE_OFFSET = 0x400,
  VORIDEV1_PIECE_SECTION_TABLE = 0x800,
  VORIDEV1_PIECE_SECTION_ROLES = 0x1000,
  VORIDEV1_PIECE_IMPORT_DESCRIPTORS = 0x2000,
  VORIDEV1_PIECE_IMPORT_DLLS = 0x4000,
  VORIDEV1_PIECE_OPTIONAL_HEADER_VIEW = 0x10000000
};
/* ... attempted2/succeeded2 (the third pair is unused) ... */
enum Voridev1PieceBits2 {
  VORIDEV1_PIECE_ENTRY_BYTES = 0x200,
  VORIDEV1_PIECE_ENTRY_POINT_OFFSET = 0x400
};
/* ... and attempted4/succeeded4. */
enum Voridev1PieceBits4 {
  VORIDEV1_PIECE_CLR_HEADER_OFFSET = 0x1,
  VORIDEV1_PIECE_CLR_HEADER = 0x2,
  VORIDEV1_PIECE_METADATA_ROOT_OFFSET = 0x4,
  VORIDEV1_PIECE_METADATA_ROOT = 0x8
};

/* One imported function, as the model lists it. */
typedef struct ImportFunctionRecord { /* 56 bytes */
  voridev1_i32 index;          /* index of the function within its DLL */
  voridev1_i32 thunkOffset;    /* file offset of the thunk walked (lookup table, else IAT) */
  voridev1_u32 thunkValue;     /* the thunk; low 32 bits of a 64-bit one */
  voridev1_i32 iatOffset;      /* file offset of the matching IAT entry, or -1 */
  voridev1_u32 iatValue;       /* that entry's value, or 0xFFFFFFFF */
  voridev1_i32 hintNameOffset; /* file offset of the hint/name entry; -1 by ordinal */
  voridev1_u16 hint;           /* 0 by ordinal */
  char name[VORIDEV1_IMPORT_NAME_SIZE]; /* the name; by ordinal "%08x" of the 32-bit
                                           thunk, or "%16x" of a 64-bit one's low half */
} ImportFunctionRecord;

#pragma pack(push, 1)
/* The name part of a DLL record (its first 42 bytes). Packed. */
typedef struct ImportDllName {
  voridev1_i32 index;        /* index of the descriptor */
  voridev1_u32 nameRva;      /* the descriptor's Name */
  voridev1_i32 nameOffset;   /* file offset of the name */
  char name[VORIDEV1_IMPORT_NAME_SIZE];
} ImportDllName;

/* One imported DLL, one per descriptor. Packed: 50 bytes. */
typedef struct ImportDllRecord {
  voridev1_i32 index;
  voridev1_u32 nameRva;
  voridev1_i32 nameOffset;
  char name[VORIDEV1_IMPORT_NAME_SIZE];
  voridev1_i32 functionCount;      /* -1 until the function list is built */
  ImportFunctionRecord* functions; /* functionCount records; null while none is built */
} ImportDllRecord;
#pragma pack(pop)

/* The first fields of a CLR metadata root. */
typedef struct MetadataRootSummary { /* 40 bytes */
  voridev1_u32 signature;            /* VORIDEV1_METADATA_SIGNATURE in a valid root */
  voridev1_u16 majorVersion;
  voridev1_u16 minorVersion;
  voridev1_u32 reserved;
  voridev1_u32 versionLength;        /* as stored in the file */
  char version[20];                  /* at most the first 19 bytes, zero-terminated */
  voridev1_u16 flags;                /* the field behind the full stored version string */
  voridev1_u16 streamCount;
} MetadataRootSummary;

typedef struct ClrHeader { /* IMAGE_COR20_HEADER as the 72 bytes it is in the file */
  voridev1_u8 bytes[VORIDEV1_CLR_HEADER_SIZE];
} ClrHeader;

typedef struct PeImage {                  /* 5008 bytes */
  FileWrapObject* fileObject;             /*    0  owner of the handle */
  voridev1_i32 handle;                    /*    4  open file handle */
  voridev1_i32 fileSize;                  /*    8  size of the file in bytes */
  BlockCache* cache;                      /*   12  every read goes through it */
  voridev1_i32 width;                     /*   16  1: read as PE32; any other value: PE32+ */
  voridev1_u32 attempted1;                /*   20  VORIDEV1_PIECE_* bits of the first pair */
  voridev1_u32 succeeded1;                /*   24 */
  voridev1_u32 attempted2;                /*   28  second pair */
  voridev1_u32 succeeded2;                /*   32 */
  voridev1_u32 attempted3;                /*   36  third pair: not used by the module */
  voridev1_u32 succeeded3;                /*   40 */
  voridev1_u32 attempted4;                /*   44  fourth pair: CLR header and metadata root */
  voridev1_u32 succeeded4;                /*   48 */
  voridev1_i32 dosHeaderOffset;           /*   52  0 once computed */
  PeDosHeader dosHeader;                  /*   56  copy */
  voridev1_i32 ntHeadersOffset;           /*  120  e_lfanew */
  voridev1_u8 engineReserved124[4];       /*  124 */
  voridev1_i32 fileHeaderOffset;          /*  128  ntHeadersOffset + 4 */
  PeFileHeader fileHeader;                /*  132  copy */
  voridev1_i32 optionalHeaderOffset;      /*  152  fileHeaderOffset + 20 */
  PeOptionalHeader32 optionalHeader32;    /*  156  copy, when width is 1 */
  voridev1_u8 engineReserved252[4];       /*  252 */
  PeOptionalHeader64 optionalHeader64;    /*  256  copy, when width is not 1 */
  PeOptionalHeader32 optionalHeaderView;  /*  368  PE32 layout for both widths: for PE32+
                                                   BaseOfData holds ImageBase's high half,
                                                   ImageBase its low half, the stack and
                                                   heap sizes their low halves */
  voridev1_u8 engineReserved464[2096];    /*  464 */
  voridev1_i32 sectionTableOffset;        /* 2560  file offset of the section table */
  PeSectionHeader* sectionTable;          /* 2564  sectionCount headers, allocated */
  voridev1_i32 sectionCount;              /* 2568 */
  voridev1_i32 sectionRoles[VORIDEV1_SECTION_ROLE_COUNT]; /* 2572  VORIDEV1_ROLE_* -> index */
  voridev1_i32 directoryTableOffset;      /* 2620  file offset of the data directories */
  voridev1_i32 directoryCount;            /* 2624  NumberOfRvaAndSizes, cut to 16 */
  PeDataDirectory directories[VORIDEV1_DIRECTORY_COUNT_MAX]; /* 2628 */
  ImportDescriptor* importDescriptors;    /* 2756  allocated; null when there are none */
  voridev1_i32 importDescriptorCount;     /* 2760  0 to 100 */
  ImportDllRecord* importDlls;            /* 2764  importDescriptorCount records, allocated */
  voridev1_u8 engineReserved2768[120];    /* 2768 */
  voridev1_u8 entryBytes[VORIDEV1_ENTRY_BYTES_SIZE]; /* 2888  bytes at the entry point */
  voridev1_i32 entryBytesCount;           /* 3912  how many of them the file had */
  voridev1_i32 entryPointOffset;          /* 3916  file offset of the entry point, or -1 */
  voridev1_u8 engineReserved3920[968];    /* 3920 */
  voridev1_i32 clrHeaderOffset;           /* 4888  file offset of the CLR header */
  ClrHeader clrHeader;                    /* 4892  copy */
  voridev1_i32 metadataRootOffset;        /* 4964  file offset of the metadata root */
  MetadataRootSummary metadataRoot;       /* 4968 */
} PeImage;

VORIDEV1_AT(ImportFunctionRecord, index, 0);
VORIDEV1_AT(ImportFunctionRecord, thunkOffset, 4);
VORIDEV1_AT(ImportFunctionRecord, thunkValue, 8);
VORIDEV1_AT(ImportFunctionRecord, iatOffset, 12);
VORIDEV1_AT(ImportFunctionRecord, iatValue, 16);
VORIDEV1_AT(ImportFunctionRecord, hintNameOffset, 20);
VORIDEV1_AT(ImportFunctionRecord, hint, 24);
VORIDEV1_AT(ImportFunctionRecord, name, 26);
VORIDEV1_ASSERT(ImportFunctionRecord_size, sizeof(ImportFunctionRecord) == 56);
VORIDEV1_AT(ImportDllName, index, 0);
VORIDEV1_AT(ImportDllName, nameRva, 4);
VORIDEV1_AT(ImportDllName, nameOffset, 8);
VORIDEV1_AT(ImportDllName, name, 12);
VORIDEV1_ASSERT(ImportDllName_size, sizeof(ImportDllName) == 42);
VORIDEV1_AT(ImportDllRecord, index, 0);
VORIDEV1_AT(ImportDllRecord, nameRva, 4);
VORIDEV1_AT(ImportDllRecord, nameOffset, 8);
VORIDEV1_AT(ImportDllRecord, name, 12);
VORIDEV1_AT(ImportDllRecord, functionCount, 42);
VORIDEV1_AT(ImportDllRecord, functions, 46);
VORIDEV1_ASSERT(ImportDllRecord_size, sizeof(ImportDllRecord) == 50);
VORIDEV1_AT(MetadataRootSummary, signature, 0);
VORIDEV1_AT(MetadataRootSummary, majorVersion, 4);
VORIDEV1_AT(MetadataRootSummary, minorVersion, 6);
VORIDEV1_AT(MetadataRootSummary, reserved, 8);
VORIDEV1_AT(MetadataRootSummary, versionLength, 12);
VORIDEV1_AT(MetadataRootSummary, version, 16);
VORIDEV1_AT(MetadataRootSummary, flags, 36);
VORIDEV1_AT(MetadataRootSummary, streamCount, 38);
VORIDEV1_ASSERT(MetadataRootSummary_size, sizeof(MetadataRootSummary) == 40);
VORIDEV1_ASSERT(ClrHeader_size, sizeof(ClrHeader) == 72);

VORIDEV1_AT(PeImage, fileObject, 0);
VORIDEV1_AT(PeImage, handle, 4);
VORIDEV1_AT(PeImage, fileSize, 8);
VORIDEV1_AT(PeImage, cache, 12);
VORIDEV1_AT(PeImage, width, 16);
VORIDEV1_AT(PeImage, attempted1, 20);
VORIDEV1_AT(PeImage, succeeded1, 24);
VORIDEV1_AT(PeImage, attempted2, 28);
VORIDEV1_AT(PeImage, succeeded2, 32);
VORIDEV1_AT(PeImage, attempted3, 36);
VORIDEV1_AT(PeImage, succeeded3, 40);
VORIDEV1_AT(PeImage, attempted4, 44);
VORIDEV1_AT(PeImage, succeeded4, 48);
VORIDEV1_AT(PeImage, dosHeaderOffset, 52);
VORIDEV1_AT(PeImage, dosHeader, 56);
VORIDEV1_AT(PeImage, ntHeadersOffset, 120);
VORIDEV1_AT(PeImage, engineReserved124, 124);
VORIDEV1_AT(PeImage, fileHeaderOffset, 128);
VORIDEV1_AT(PeImage, fileHeader, 132);
VORIDEV1_AT(PeImage, optionalHeaderOffset, 152);
VORIDEV1_AT(PeImage, optionalHeader32, 156);
VORIDEV1_AT(PeImage, engineReserved252, 252);
VORIDEV1_AT(PeImage, optionalHeader64, 256);
VORIDEV1_AT(PeImage, optionalHeaderView, 368);
VORIDEV1_AT(PeImage, engineReserved464, 464);
VORIDEV1_AT(PeImage, sectionTableOffset, 2560);
VORIDEV1_AT(PeImage, sectionTable, 2564);
VORIDEV1_AT(PeImage, sectionCount, 2568);
VORIDEV1_AT(PeImage, sectionRoles, 2572);
VORIDEV1_AT(PeImage, directoryTableOffset, 2620);
VORIDEV1_AT(PeImage, directoryCount, 2624);
VORIDEV1_AT(PeImage, directories, 2628);
VORIDEV1_AT(PeImage, importDescriptors, 2756);
VORIDEV1_AT(PeImage, importDescriptorCount, 2760);
VORIDEV1_AT(PeImage, importDlls, 2764);
VORIDEV1_AT(PeImage, engineReserved2768, 2768);
VORIDEV1_AT(PeImage, entryBytes, 2888);
VORIDEV1_AT(PeImage, entryBytesCount, 3912);
VORIDEV1_AT(PeImage, entryPointOffset, 3916);
VORIDEV1_AT(PeImage, engineReserved3920, 3920);
VORIDEV1_AT(PeImage, clrHeaderOffset, 4888);
VORIDEV1_AT(PeImage, clrHeader, 4892);
VORIDEV1_AT(PeImage, metadataRootOffset, 4964);
VORIDEV1_AT(PeImage, metadataRoot, 4968);
VORIDEV1_ASSERT(PeImage_size, sizeof(PeImage) == 5008);

/* ====================================================================== */
/* Detection records                                                       */
/* ====================================================================== */

/* A record names one detection and describes, as data, the files it applies
 * to. The engine evaluates the data: a record applies when every header
 * condition, section condition and name condition holds and every content
 * pattern matches; then the engine calls its check (when it has one) for the
 * verdict. The module never reads the conditions itself. */

/* Comparison codes of conditions: "field OP value". */
enum Voridev1Comparison {
  VORIDEV1_COMPARE_EQUAL = 1,
  VORIDEV1_COMPARE_NOT_EQUAL = 2,
  VORIDEV1_COMPARE_CODE4 = 4, /* record 7422 only, on the stack and heap reserves; the
                                 engine decides what it means */
  VORIDEV1_COMPARE_AT_MOST = 5,  /* field <= value */
  VORIDEV1_COMPARE_AT_LEAST = 6, /* field >= value */
  VORIDEV1_COMPARE_ALL_BITS = 7  /* (field & value) == value */
};

/* Header field ids number every field of the headers in file order, arrays
 * element by element: the DOS header's 31 fields are 0 to 30, the file
 * header's 7 are 31 to 37, the optional header's 30 (in the PE32 layout) are
 * 38 to 67, and data directory d gives its VirtualAddress 68 + 2d and its Size
 * 69 + 2d. Ids from 100 on name values the engine derives from the file
 * beyond the headers (the records use 100 to 103, 129, 130, 132, 145, 150 and
 * 197); what they are is the engine's choice. The ids the records use: */
enum Voridev1HeaderField {
  VORIDEV1_FIELD_MACHINE = 31, /* the first field of the file header */
  VORIDEV1_FIELD_NUMBER_OF_SECTIONS = 32,
  VORIDEV1_FIELD_TIME_DATE_STAMP = 33,
  VORIDEV1_FIELD_CHARACTERISTICS = 37,
  VORIDEV1_FIELD_MAGIC = 38, /* the first field of the optional header */
  VORIDEV1_FIELD_MAJOR_LINKER_VERSION = 39,
  VORIDEV1_FIELD_MINOR_LINKER_VERSION = 40,
  VORIDEV1_FIELD_SIZE_OF_CODE = 41,
  VORIDEV1_FIELD_SIZE_OF_INITIALIZED_DATA = 42,
  VORIDEV1_FIELD_SIZE_OF_UNINITIALIZED_DATA = 43,
  VORIDEV1_FIELD_ADDRESS_OF_ENTRY_POINT = 44,
  VORIDEV1_FIELD_BASE_OF_DATA = 46,
  VORIDEV1_FIELD_SECTION_ALIGNMENT = 48,
  VORIDEV1_FIELD_FILE_ALIGNMENT = 49,
  VORIDEV1_FIELD_MAJOR_OPERATING_SYSTEM_VERSION = 50,
  VORIDEV1_FIELD_MINOR_OPERATING_SYSTEM_VERSION = 51,
  VORIDEV1_FIELD_MAJOR_SUBSYSTEM_VERSION = 54,
  VORIDEV1_FIELD_MINOR_SUBSYSTEM_VERSION = 55,
  VORIDEV1_FIELD_SIZE_OF_IMAGE = 57,
  VORIDEV1_FIELD_CHECK_SUM = 59,
  VORIDEV1_FIELD_SUBSYSTEM = 60,
  VORIDEV1_FIELD_DLL_CHARACTERISTICS = 61,
  VORIDEV1_FIELD_SIZE_OF_STACK_RESERVE = 62,
  VORIDEV1_FIELD_SIZE_OF_HEAP_RESERVE = 64,
  VORIDEV1_FIELD_NUMBER_OF_RVA_AND_SIZES = 67,
  VORIDEV1_FIELD_FIRST_DIRECTORY = 68, /* export directory VirtualAddress */
  VORIDEV1_FIELD_FIRST_DERIVED = 100   /* engine-derived values from here on */
};
#define VORIDEV1_FIELD_DIRECTORY_ADDRESS(d) (VORIDEV1_FIELD_FIRST_DIRECTORY + 2 * (d))
#define VORIDEV1_FIELD_DIRECTORY_SIZE(d) (VORIDEV1_FIELD_FIRST_DIRECTORY + 2 * (d) + 1)

/* Section field ids number the section header's fields from Name on. */
enum Voridev1SectionField {
  VORIDEV1_SECTION_FIELD_NAME = 0, /* compared by name conditions only */
  VORIDEV1_SECTION_FIELD_VIRTUAL_SIZE = 1,
  VORIDEV1_SECTION_FIELD_VIRTUAL_ADDRESS = 2,
  VORIDEV1_SECTION_FIELD_SIZE_OF_RAW_DATA = 3,
  VORIDEV1_SECTION_FIELD_POINTER_TO_RAW_DATA = 4,
  VORIDEV1_SECTION_FIELD_POINTER_TO_RELOCATIONS = 5,
  VORIDEV1_SECTION_FIELD_POINTER_TO_LINENUMBERS = 6,
  VORIDEV1_SECTION_FIELD_NUMBER_OF_RELOCATIONS = 7,
  VORIDEV1_SECTION_FIELD_NUMBER_OF_LINENUMBERS = 8,
  VORIDEV1_SECTION_FIELD_CHARACTERISTICS = 9
};

/* Section selectors: 0 to 13 are indexes into the section table. */
enum Voridev1SectionSelector {
  VORIDEV1_SELECT_LAST_INDEX = 13,
  VORIDEV1_SELECT_LAST_SECTION = 603, /* the last section of the table */
  VORIDEV1_SELECT_606 = 606, /* a further section the engine defines (used with ".text") */
  VORIDEV1_SELECT_610 = 610  /* a further section the engine defines (used with ".rsrc") */
};

/* DetectionRecord.summaryFlags, computed by the first LibInit. */
enum Voridev1RecordFlags {
  VORIDEV1_RECORD_HAS_CONDITIONS = 0x01, /* conditions of its own to evaluate */
  VORIDEV1_RECORD_NEEDS_CONTENT = 0x02   /* patterns or a check to run */
};

enum Voridev1RecordConstants {
  VORIDEV1_RECORD_NAME_SIZE = 30,       /* detection name, zero-terminated */
  VORIDEV1_RECORD_PARAMETER_COUNT = 13,
  VORIDEV1_SECTION_NAME_CONDITION_SIZE = 9, /* 8 name bytes and a zero */
  VORIDEV1_NAME_BUFFER_MIN = 49 /* a check's name buffer: 48 characters and a zero */
};

#pragma pack(push, 1)

typedef struct HeaderCondition { /* 7 bytes, packed */
  voridev1_u16 fieldId;          /* VORIDEV1_FIELD_* */
  voridev1_u8 comparison;        /* VORIDEV1_COMPARE_* */
  voridev1_u32 value;
} HeaderCondition;

typedef struct SectionCondition { /* 8 bytes, packed */
  voridev1_u16 selector;          /* section index 0 to 13, or VORIDEV1_SELECT_* */
  voridev1_u8 fieldId;            /* VORIDEV1_SECTION_FIELD_* */
  voridev1_u8 comparison;         /* VORIDEV1_COMPARE_* */
  voridev1_u32 value;
} SectionCondition;

typedef struct SectionNameCondition { /* 12 bytes, packed */
  voridev1_u16 selector;              /* as in SectionCondition */
  voridev1_u8 comparison;             /* VORIDEV1_COMPARE_EQUAL in every record */
  char name[VORIDEV1_SECTION_NAME_CONDITION_SIZE]; /* up to 8 characters, zero-padded */
} SectionNameCondition;

/* A content pattern: bytes to find in the file. How the match parameters
 * place the search is the engine's choice; they are named by their offset.
 * Only records 10114 and 10119 have patterns. */
typedef struct ContentPattern { /* 38 bytes, packed */
  voridev1_u32 match0;          /* 0, or 0x1008 in one pattern */
  voridev1_u32 match4;
  voridev1_u32 match8;
  voridev1_u32 match12;
  voridev1_u8* bytes;           /* the pattern; decoded in place by the first LibInit */
  voridev1_u8 length;           /* bytes in the pattern */
  voridev1_u8 byte21;           /* 0 or 0x0D */
  voridev1_u8 byte22;
  voridev1_u16 word23;          /* 0x1AF5, 0x1B80, 0x1B50, 0x06A5 or 0x30 */
  voridev1_u8 byte25;
  voridev1_u8 byte26;           /* 0x11 */
  voridev1_u8 byte27;           /* 3 or 0 */
  voridev1_u8 tail28[10];
} ContentPattern;

typedef struct RecordParameter { /* 8 bytes, packed; the engine's to interpret */
  voridev1_u32 first;
  voridev1_u32 second;
} RecordParameter;

/* A record's check. The engine calls it with 17 32-bit arguments once the
 * record applies to the file; it answers 0 to reject the detection and
 * anything else to confirm it (1, or for the publisher checks a verdict
 * taken from the publisher index). Only the arguments named here are read;
 * pass 0 for the others.
 *    1  not read
 *    2  object      the FileWrapObject that owns the handle
 *    3  handle      the open file (its position moves)
 *    4  fileSize    its size in bytes
 *    5 to 7         not read
 *    8  image       the engine's PeImage of the file, whose caches the check fills
 *    9  not read
 *   10  detectionId the record's detectionId
 *   11  not read
 *   12  nameBuffer  at least VORIDEV1_NAME_BUFFER_MIN bytes: the publisher
 *                   checks write the detection name they found there
 *   13 to 17        not read */
typedef voridev1_i32(VORIDEV1_CALL* RecordCheck)(
    voridev1_u32 arg1, FileWrapObject* object, voridev1_i32 handle, voridev1_u32 fileSize,
    voridev1_u32 arg5, voridev1_u32 arg6, voridev1_u32 arg7, PeImage* image, voridev1_u32 arg9,
    voridev1_u32 detectionId, voridev1_u32 arg11, char* nameBuffer, voridev1_u32 arg13,
    voridev1_u32 arg14, voridev1_u32 arg15, voridev1_u32 arg16, voridev1_u32 arg17);

typedef struct DetectionRecord {             /* 179 bytes, packed */
  const HeaderCondition* headerConditions;   /*   0  headerConditionCount conditions */
  voridev1_u32 headerConditionCount;         /*   4 */
  const SectionCondition* sectionConditions; /*   8 */
  voridev1_u32 sectionConditionCount;        /*  12 */
  const SectionNameCondition* nameConditions; /* 16 */
  voridev1_u32 nameConditionCount;           /*  20 */
  const ContentPattern* patterns;            /*  24 */
  voridev1_u32 patternCount;                 /*  28 */
  const char* auxiliaryText;                 /*  32  "" in every record */
  voridev1_u32 detectionId;                  /*  36  unique in the table */
  char name[VORIDEV1_RECORD_NAME_SIZE];      /*  40  the family name, zero-terminated */
  voridev1_u8 summaryFlags;                  /*  70  VORIDEV1_RECORD_* bits */
  RecordParameter parameters[VORIDEV1_RECORD_PARAMETER_COUNT]; /* 71 */
  RecordCheck check;                         /* 175  null: the record needs no check */
} DetectionRecord;

#pragma pack(pop)

VORIDEV1_AT(HeaderCondition, fieldId, 0);
VORIDEV1_AT(HeaderCondition, comparison, 2);
VORIDEV1_AT(HeaderCondition, value, 3);
VORIDEV1_ASSERT(HeaderCondition_size, sizeof(HeaderCondition) == 7);
VORIDEV1_AT(SectionCondition, selector, 0);
VORIDEV1_AT(SectionCondition, fieldId, 2);
VORIDEV1_AT(SectionCondition, comparison, 3);
VORIDEV1_AT(SectionCondition, value, 4);
VORIDEV1_ASSERT(SectionCondition_size, sizeof(SectionCondition) == 8);
VORIDEV1_AT(SectionNameCondition, selector, 0);
VORIDEV1_AT(SectionNameCondition, comparison, 2);
VORIDEV1_AT(SectionNameCondition, name, 3);
VORIDEV1_ASSERT(SectionNameCondition_size, sizeof(SectionNameCondition) == 12);
VORIDEV1_AT(ContentPattern, match0, 0);
VORIDEV1_AT(ContentPattern, match4, 4);
VORIDEV1_AT(ContentPattern, match8, 8);
VORIDEV1_AT(ContentPattern, match12, 12);
VORIDEV1_AT(ContentPattern, bytes, 16);
VORIDEV1_AT(ContentPattern, length, 20);
VORIDEV1_AT(ContentPattern, byte21, 21);
VORIDEV1_AT(ContentPattern, byte22, 22);
VORIDEV1_AT(ContentPattern, word23, 23);
VORIDEV1_AT(ContentPattern, byte25, 25);
VORIDEV1_AT(ContentPattern, byte26, 26);
VORIDEV1_AT(ContentPattern, byte27, 27);
VORIDEV1_AT(ContentPattern, tail28, 28);
VORIDEV1_ASSERT(ContentPattern_size, sizeof(ContentPattern) == 38);
VORIDEV1_AT(RecordParameter, first, 0);
VORIDEV1_AT(RecordParameter, second, 4);
VORIDEV1_ASSERT(RecordParameter_size, sizeof(RecordParameter) == 8);
VORIDEV1_AT(DetectionRecord, headerConditions, 0);
VORIDEV1_AT(DetectionRecord, headerConditionCount, 4);
VORIDEV1_AT(DetectionRecord, sectionConditions, 8);
VORIDEV1_AT(DetectionRecord, sectionConditionCount, 12);
VORIDEV1_AT(DetectionRecord, nameConditions, 16);
VORIDEV1_AT(DetectionRecord, nameConditionCount, 20);
VORIDEV1_AT(DetectionRecord, patterns, 24);
VORIDEV1_AT(DetectionRecord, patternCount, 28);
VORIDEV1_AT(DetectionRecord, auxiliaryText, 32);
VORIDEV1_AT(DetectionRecord, detectionId, 36);
VORIDEV1_AT(DetectionRecord, name, 40);
VORIDEV1_AT(DetectionRecord, summaryFlags, 70);
VORIDEV1_AT(DetectionRecord, parameters, 71);
VORIDEV1_AT(DetectionRecord, check, 175);
VORIDEV1_ASSERT(DetectionRecord_size, sizeof(DetectionRecord) == 179);

/* ====================================================================== */
/* Heuristic cleaning                                                      */
/* ====================================================================== */

/* The detection ids HeurClean knows. */
enum Voridev1CleanId {
  VORIDEV1_ID_REPAIRED = 7422,   /* the file is repaired in place */
  VORIDEV1_ID_NO_CLEANING = 7463, /* known, but no cleaning exists */
  VORIDEV1_ID_DELETED = 10112    /* the file is deleted */
};

/* The action codes HeurClean accepts; any other is not handled. They differ
 * only when nothing was cleaned: 175 then answers VORIDEV1_RESULT_NOTHING_CLEANED
 * (for any id), the other two VORIDEV1_RESULT_FAILED (a known id) or
 * VORIDEV1_RESULT_NONE (an unknown one). */
enum Voridev1CleanAction {
  VORIDEV1_ACTION_CLEAN = 147,
  VORIDEV1_ACTION_CLEAN_OTHER = 173,
  VORIDEV1_ACTION_CLEAN_OR_REPORT = 175
};

/* The result codes HeurClean writes through its eighth argument. */
enum Voridev1CleanResult {
  VORIDEV1_RESULT_CLEANED = 1999,         /* repaired or deleted (returns 1) */
  VORIDEV1_RESULT_FAILED = 1998,          /* a known id, not cleaned (returns 1) */
  VORIDEV1_RESULT_NOTHING_CLEANED = 2000, /* not cleaned, action 175 (returns 1) */
  VORIDEV1_RESULT_CANNOT_OPEN = 1800,     /* the path cannot be opened for reading and
                                             writing (returns 0) */
  VORIDEV1_RESULT_NONE = -1 /* written on entry; left when an unknown id comes with 147
                               or 173, or a deletion cannot be completed (returns 0) */
};

/* ====================================================================== */
/* The six exports                                                         */
/* ====================================================================== */

/* LibInit (): starts the module, or counts one more user of a started one.
 * The first call loads zazavoz.dll and zivirara.dll from the module's own
 * directory, creates the module's own FileWrapObject, prepares the record
 * table (once per loaded module) and loads pubdir.inx beside it.
 * Returns the new user count (1 or more), or 0 when start-up failed (nothing
 * is then held, and a later call starts again). */
typedef voridev1_i32 VORIDEV1_CALL LibInitType(void);
typedef LibInitType* LibInitFn;

/* LibDeinit (): counts one user down; the call that reaches 0 tears
 * everything down. Returns the new user count, so 0 both when it tore down
 * and when there was no user (the mismatch is then printed and logged and
 * nothing changes): an engine tells the two apart by its own count. */
typedef voridev1_i32 VORIDEV1_CALL LibDeinitType(void);
typedef LibDeinitType* LibDeinitFn;

/* HeurGetDetectionInfo (table, count): writes the address of the record
 * table (an array of *count DetectionRecord pointers, 126 of them) to *table
 * and the number of records to *count; returns 1. Returns 0, writing
 * nothing, when either pointer is null. The table is the module's own, not a
 * copy: valid while the module stays loaded, and meaningful only after a
 * LibInit succeeded (before it, patterns are still encoded and the summary
 * flags 0). It does not check that the module is started. */
typedef voridev1_i32 VORIDEV1_CALL HeurGetDetectionInfoType(DetectionRecord*** table,
                                                            voridev1_u32* count);
typedef HeurGetDetectionInfoType* HeurGetDetectionInfoFn;

/* GetRealTypeByContents (reserved1, handle, reserved3, fileSize, reserved5,
 * result): runs the structural detectors over the open file and, when one
 * recognises embedded content, fills *result and returns 1. The handle is
 * used through the module's own FileWrapObject (handles are shared by all the
 * SDK's objects) and its position moves. The reserved arguments are not
 * read. Returns 0 when nothing was recognised (result untouched), when result
 * is null, or when the module is not started. */
typedef voridev1_i32 VORIDEV1_CALL GetRealTypeByContentsType(
    voridev1_u32 reserved1, voridev1_i32 handle, voridev1_u32 reserved3, voridev1_u32 fileSize,
    voridev1_u32 reserved5, DetectionResult* result);
typedef GetRealTypeByContentsType* GetRealTypeByContentsFn;

/* GetRealTypeByContentsNew (reserved1, handle, reserved3, fileSize,
 * reserved5, object, result): the same, through the caller's own
 * FileWrapObject, which owns the handle, instead of the module's. It does
 * not test that the module is started. Returns 0 at once when object or
 * result is null. */
typedef voridev1_i32 VORIDEV1_CALL GetRealTypeByContentsNewType(
    voridev1_u32 reserved1, voridev1_i32 handle, voridev1_u32 reserved3, voridev1_u32 fileSize,
    voridev1_u32 reserved5, FileWrapObject* object, DetectionResult* result);
typedef GetRealTypeByContentsNewType* GetRealTypeByContentsNewFn;

/* HeurClean (path, reserved2, reserved3, reserved4, detectionId, passOn6,
 * action, resultCode, passOn9): cleans the file at path, a zero-terminated
 * narrow string, for one detection: repairs it in place (7422), deletes it
 * (10112), or reports that no cleaning exists (7463). It opens the path
 * itself through the module's own FileWrapObject, for reading and writing,
 * and writes over the file: hand it a private copy, never a file another
 * process may swap or still needs. Arguments 2 to 4 are not read; 6 and 9
 * are passed on and not read. Returns 1 when the request was handled and 0
 * when not, with a VORIDEV1_RESULT_* code in *resultCode: an action that is
 * not VORIDEV1_ACTION_* returns 0 and leaves *resultCode as it was, as does
 * a null path or resultCode (nothing is written then). */
typedef voridev1_i32 VORIDEV1_CALL HeurCleanType(const char* path, voridev1_u32 reserved2,
                                                 voridev1_u32 reserved3, voridev1_u32 reserved4,
                                                 voridev1_u32 detectionId, voridev1_u32 passOn6,
                                                 voridev1_u32 action, voridev1_i32* resultCode,
                                                 voridev1_u32 passOn9);
typedef HeurCleanType* HeurCleanFn;

/* The exports themselves, declared through their function types, for an
 * engine linked against the module (most load it at run time and resolve
 * them by these names into the *Fn pointers instead). Define
 * VORIDEV1_NO_PROTOTYPES to leave them out. */
#ifndef VORIDEV1_NO_PROTOTYPES
LibInitType LibInit;
LibDeinitType LibDeinit;
HeurGetDetectionInfoType HeurGetDetectionInfo;
GetRealTypeByContentsType GetRealTypeByContents;
GetRealTypeByContentsNewType GetRealTypeByContentsNew;
HeurCleanType HeurClean;
#endif

/* ====================================================================== */
/* Extension: observing the decisions (diagnostics)                        */
/* ====================================================================== */

/* Beyond the six exports the module exports SetVerdictObserver, for an
 * engine that wants to say why a verdict fell as it did. With an observer set
 * on a thread, the module tells it of every decision its interpreters take
 * on that thread, as they take it: each detector the real-type dispatch
 * walks, each profile row a detector tests, each step of a detector's probe
 * and each stage of a record check. The observations come from the very
 * evaluation that decides; what the calls answer does not change. A thread
 * without an observer (every thread, unless an engine asks) costs nothing.
 * The engine's own evaluation of the records' conditions and patterns is
 * the engine's to observe. docs/engine-interface.md shows the sequence. */

/* ObservedValue kinds. */
enum {
  VORIDEV1_VALUE_NUMBER = 1, /* number: unsigned, a count or a size */
  VORIDEV1_VALUE_HEX = 2,    /* number: unsigned, an offset, an RVA, a mask or an id */
  VORIDEV1_VALUE_SIGNED = 3, /* number read as signed 32 bits (an offset, -1 for none) */
  VORIDEV1_VALUE_REAL = 4,   /* number and high: the low and high words of an IEEE 754 double */
  VORIDEV1_VALUE_BYTES = 5,  /* bytes, length: bytes of the file, or of a pattern */
  VORIDEV1_VALUE_TEXT = 6,   /* bytes, length: text, not terminated (a name) */
  VORIDEV1_VALUE_DIGEST = 7  /* bytes, length: a digest, read as one hexadecimal number */
};

/* One value an observation carries; bytes point into the module's frame and
 * are valid only during the callback. */
typedef struct ObservedValue { /* 20 bytes */
  voridev1_u32 kind;           /* VORIDEV1_VALUE_* */
  voridev1_u32 number;
  voridev1_u32 high;
  const voridev1_u8* bytes;
  voridev1_u32 length;
} ObservedValue;
VORIDEV1_ASSERT(ObservedValue_size, sizeof(ObservedValue) == 20);
VORIDEV1_AT(ObservedValue, number, 4);
VORIDEV1_AT(ObservedValue, high, 8);
VORIDEV1_AT(ObservedValue, bytes, 12);
VORIDEV1_AT(ObservedValue, length, 16);

/* One stage of a staged rule: a step of a detector's probe, of the
 * dispatch's snapshot or of a record check. The texts are static.
 * reading holds one slot "{name}" per value, in the values' order, so that
 * an engine shows the reading with the values in place and can name each. */
typedef struct ObservedStep { /* 24 bytes */
  const char* rule;           /* "probe", "dispatch", "import digest", "XOR loop", ... */
  const char* stage;          /* the stage's label: "packed block" */
  const char* reading;        /* "entropy {entropy} of the first window, ..." */
  voridev1_u32 held;          /* 1: the stage passed; 0: it decided against the file */
  voridev1_u32 valueCount;
  const ObservedValue* values;
} ObservedStep;
VORIDEV1_ASSERT(ObservedStep_size, sizeof(ObservedStep) == 24);
VORIDEV1_AT(ObservedStep, held, 12);
VORIDEV1_AT(ObservedStep, values, 20);

/* ObservedRow tests. */
enum {
  VORIDEV1_ROW_IN = 0,            /* value within one of the spans */
  VORIDEV1_ROW_HAS_BITS = 1,      /* (value AND mask) = mask */
  VORIDEV1_ROW_NAMED = 2,         /* the section name is wantedName */
  VORIDEV1_ROW_NAMED_NO_CASE = 3, /* the same, ASCII letters in either case */
  VORIDEV1_ROW_ANY_OF = 4         /* one of its alternatives holds (value: their count) */
};

/* How a field's values read (ObservedRow.show). */
enum {
  VORIDEV1_SHOW_HEX = 0,      /* an offset, a size, a mask */
  VORIDEV1_SHOW_NUMBER = 1,   /* a count or a small number */
  VORIDEV1_SHOW_VERSION8 = 2, /* Major << 8 | Minor, read Major.Minor */
  VORIDEV1_SHOW_VERSION16 = 3 /* Major << 16 | Minor, read Major.Minor */
};

typedef struct ObservedSpan { /* 8 bytes */
  voridev1_u32 low;
  voridev1_u32 high;
} ObservedSpan;
VORIDEV1_ASSERT(ObservedSpan_size, sizeof(ObservedSpan) == 8);

/* One row of a detector's header profile, as tested. The rows of an any-of
 * row's alternatives come before it, one level deeper; each alternative
 * starts again at index 0. */
typedef struct ObservedRow { /* 56 bytes */
  voridev1_u32 depth;         /* 0: a row of the profile itself */
  voridev1_u32 index;         /* the row's position in its profile */
  voridev1_u32 count;         /* the rows of its profile */
  const char* field;          /* the field's name ("NumberOfSections"); null for any-of */
  voridev1_u32 fieldIndex;    /* the entry byte's index for the field "EB" */
  voridev1_u32 test;          /* VORIDEV1_ROW_* */
  voridev1_u32 value;         /* the value found (in, has bits); alternatives (any-of) */
  voridev1_u32 mask;          /* has bits */
  voridev1_u32 spanCount;     /* in */
  const ObservedSpan* spans;  /* in: the spans wanted, low <= value <= high */
  const char* wantedName;     /* named */
  const voridev1_u8* name;    /* named: the 8 name bytes found, null without a section */
  voridev1_u32 held;          /* 1 when the row holds */
  voridev1_u32 show;          /* VORIDEV1_SHOW_*: how the field's values read */
} ObservedRow;
VORIDEV1_ASSERT(ObservedRow_size, sizeof(ObservedRow) == 56);
VORIDEV1_AT(ObservedRow, field, 12);
VORIDEV1_AT(ObservedRow, spans, 36);
VORIDEV1_AT(ObservedRow, held, 48);

/* The dispatch's table: detectors 1 to VORIDEV1_DETECTOR_COUNT, in this order. */
#define VORIDEV1_DETECTOR_COUNT 50

/* ObservedDetector phases. */
enum {
  VORIDEV1_DETECTOR_NOT_FOR_KIND = 0, /* its mask does not cover the file's kind: not called */
  VORIDEV1_DETECTOR_BEGINS = 1,       /* called: its profile rows follow */
  VORIDEV1_DETECTOR_PROBES = 2,       /* its profile held: its probe's steps (and rows) follow */
  VORIDEV1_DETECTOR_ENDS = 3          /* it returned answer (1: accepted, result written) */
};

/* A detector of the dispatch's walk. The walk stops at the first detector
 * that accepts: the detectors behind it are not reported. */
typedef struct ObservedDetector { /* 32 bytes */
  voridev1_u32 number;            /* table position, 1 to VORIDEV1_DETECTOR_COUNT */
  voridev1_u32 phase;             /* VORIDEV1_DETECTOR_* */
  voridev1_u32 mask;              /* not for kind: the kinds it runs for */
  voridev1_u32 kind;              /* not for kind: the file's kind, 1 PE32, 2 PE32+ */
  voridev1_i32 answer;            /* ends: what it returned */
  DetectionResult result;         /* ends with answer 1: what it wrote */
} ObservedDetector;
VORIDEV1_ASSERT(ObservedDetector_size, sizeof(ObservedDetector) == 32);
VORIDEV1_AT(ObservedDetector, answer, 16);
VORIDEV1_AT(ObservedDetector, result, 20);

/* The callbacks of one observer; context is handed back to each. A null
 * callback is skipped. They run on the observed thread, inside the module's
 * call, and must not call into the module. */
typedef void(VORIDEV1_CALL* ObserveDetectorFn)(void* context, const ObservedDetector* detector);
typedef void(VORIDEV1_CALL* ObserveRowFn)(void* context, const ObservedRow* row);
typedef void(VORIDEV1_CALL* ObserveStepFn)(void* context, const ObservedStep* step);
typedef struct VerdictObserver { /* 16 bytes */
  void* context;
  ObserveDetectorFn detector;
  ObserveRowFn row;
  ObserveStepFn step;
} VerdictObserver;
VORIDEV1_ASSERT(VerdictObserver_size, sizeof(VerdictObserver) == 16);

/* SetVerdictObserver (observer): observer is the calling thread's observer
 * from now on; null removes it. The module keeps the pointer, not a copy:
 * the structure must stay valid and unchanged until the thread sets another
 * one or null. It affects the calling thread alone, needs no LibInit and
 * may be called at any time outside a callback. Returns 1. */
typedef voridev1_i32 VORIDEV1_CALL SetVerdictObserverType(const VerdictObserver* observer);
typedef SetVerdictObserverType* SetVerdictObserverFn;

#ifndef VORIDEV1_NO_PROTOTYPES
SetVerdictObserverType SetVerdictObserver;
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VORIDEV1_H */

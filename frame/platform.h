// The platform services the module imports from PlatformLib (zezavivo) and
// NativeRuntime (tzsys). On Windows they are imported by ordinal; here they
// are plain C entry points of two shared libraries, named after what they do.
// The ordinal of each is given beside it. All values are 32-bit.
#pragma once

#include <cstdint>
#include <type_traits>

#include "frame/file_wrap.h"

extern "C" {

// ---- PlatformLib ----
// 1: the directory of the module that contains the caller, ending in the
// separator the module expects (a backslash); non-zero on success.
int32_t ZvModuleDirectory(const char* moduleFileName, char* buffer, uint32_t capacity);
// 5, 6, 7: modules.
void* ZvLoadModule(const char* path);
int32_t ZvUnloadModule(void* module);
void* ZvModuleEntry(void* module, const char* name);
// 8: append one complete line of text to a log file.
int32_t ZvAppendLogLine(const char* logPath, const char* text);
// 16, 17, 19: memory. The trailing words are reserved and passed as 0.
void* ZvAllocate(uint32_t size, uint32_t r1, uint32_t r2, uint32_t r3, uint32_t r4);
void* ZvAllocateZeroed(uint32_t count, uint32_t elementSize, uint32_t r1, uint32_t r2, uint32_t r3,
                       uint32_t r4);
void ZvFree(void* block);
// 30/31, 32/33, 34/35: obtain and release the three service tables. *size is
// the size wanted on entry and the size supplied on return.
int32_t ZvObtainServiceTableA(void** table, uint32_t* size, uint32_t one);
void ZvReleaseServiceTableA(void* table);
int32_t ZvObtainServiceTableB(void** table, uint32_t* size, uint32_t one);
void ZvReleaseServiceTableB(void* table);
int32_t ZvObtainServiceTableC(void** table, uint32_t* size, uint32_t one);
void ZvReleaseServiceTableC(void* table);
// 39: the form of a path that the delete operation is to be given.
int32_t ZvPathForDeletion(char* buffer, uint32_t capacity, const char* path);

// ---- NativeRuntime ----
// 32: printf-style console print.
int32_t TzConsolePrint(const char* format, ...);
// 28: set file attributes; 0x80 is the plain-file attribute (writable).
int32_t TzSetFileAttributes(const char* path, uint32_t attributes);

}  // extern "C"

// The memory operations an engine resolves by ordinal to free what the record
// checks allocate into its objects (include/voridev1.h) are these.
static_assert(std::is_same_v<decltype(&ZvAllocate), PlatformAllocateFn> &&
              std::is_same_v<decltype(&ZvAllocateZeroed), PlatformAllocateZeroedFn> &&
              std::is_same_v<decltype(&ZvFree), PlatformFreeFn>);

// A service table: an array of cdecl slots. Only the table from ordinal 30 is
// ever called: slot 3 initialises it with a file-wrap object, slot 4 shuts it
// down.
typedef int32_t (*ServiceInitialiseFn)(FileWrapObject* object, uint32_t reserved);
typedef int32_t (*ServiceShutdownFn)(void);
inline constexpr uint32_t kServiceInitialiseSlot = 3;
inline constexpr uint32_t kServiceShutdownSlot = 4;

inline constexpr uint32_t kAttributePlainFile = 0x80;

// The module's memory comes from PlatformLib only.
inline void* PlatAlloc(uint32_t size) { return ZvAllocate(size, 0, 0, 0, 0); }
inline void* PlatAllocZeroed(uint32_t count, uint32_t elementSize) {
  return ZvAllocateZeroed(count, elementSize, 0, 0, 0, 0);
}
inline void PlatFree(void* block) { ZvFree(block); }

// The file-wrap object of the file SDK: every file access of the module goes
// through one. The object is its own table: its address is that of an array of
// cdecl function pointers indexed by slot, with no vtable pointer in front, so
// any engine can call slot i directly. Slots that the module never calls are
// kept as opaque pointers so the layout stays exact.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef int32_t (*FwExistsFn)(const char* path, int32_t reserved);
typedef int32_t (*FwOpenFn)(const char* path, int32_t flags, int32_t reserved);
typedef int32_t (*FwSeekFn)(int32_t handle, int32_t offset, int32_t origin);
typedef int32_t (*FwReadFn)(int32_t handle, void* buffer, int32_t count);
typedef int32_t (*FwWriteFn)(int32_t handle, const void* buffer, int32_t count);
typedef int32_t (*FwCloseFn)(int32_t handle);
typedef int32_t (*FwTellFn)(int32_t handle);
typedef int32_t (*FwTruncateFn)(int32_t handle, int32_t newSize);
typedef int32_t (*FwLengthFn)(int32_t handle);
typedef int32_t (*FwDeleteFn)(const char* path);
typedef int32_t (*FwSetPermissionsFn)(const char* path, int32_t mode);

struct FileWrapObject {
  FwExistsFn Exists;                  // slot 0: -1 when there is no such file
  FwOpenFn Open;                      // slot 1: handle, or -1
  FwSeekFn Seek;                      // slot 2: new position
  FwReadFn Read;                      // slot 3: bytes read
  void* Slot4;
  FwWriteFn Write;                    // slot 5: bytes written
  FwCloseFn Close;                    // slot 6
  FwTellFn Tell;                      // slot 7: position
  void* Slot8;
  void* Slot9;
  void* Slot10;
  FwTruncateFn Truncate;              // slot 11
  void* Slot12;
  FwLengthFn Length;                  // slot 13: size in bytes
  void* Slot14;
  void* Slot15;
  void* Slot16;
  void* Slot17;
  FwDeleteFn Delete;                  // slot 18: 1 on success
  FwSetPermissionsFn SetPermissions;  // slot 19
};

// FileSdkLib's two entry points.
typedef int32_t (*CreateFileWrapObjectFn)(FileWrapObject** object);
typedef void (*DeleteFileWrapObjectFn)(FileWrapObject* object);

}  // extern "C"

static_assert(sizeof(void*) == 4, "the engine contract is 32-bit");
static_assert(offsetof(FileWrapObject, Exists) == 0 * 4);
static_assert(offsetof(FileWrapObject, Open) == 1 * 4);
static_assert(offsetof(FileWrapObject, Seek) == 2 * 4);
static_assert(offsetof(FileWrapObject, Read) == 3 * 4);
static_assert(offsetof(FileWrapObject, Write) == 5 * 4);
static_assert(offsetof(FileWrapObject, Close) == 6 * 4);
static_assert(offsetof(FileWrapObject, Tell) == 7 * 4);
static_assert(offsetof(FileWrapObject, Truncate) == 11 * 4);
static_assert(offsetof(FileWrapObject, Length) == 13 * 4);
static_assert(offsetof(FileWrapObject, Delete) == 18 * 4);
static_assert(offsetof(FileWrapObject, SetPermissions) == 19 * 4);
static_assert(sizeof(FileWrapObject) == 20 * 4);

// Open flags and seek origins as the SDK numbers them.
inline constexpr int32_t kOpenReadOnly = 0x8000;
inline constexpr int32_t kOpenReadWrite = 0x8002;
inline constexpr int32_t kSeekStart = 0;
inline constexpr int32_t kSeekEnd = 2;

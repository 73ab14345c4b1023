// FileSdkLib on Windows: the operations of the file-wrap object over
// CreateFileA, ReadFile, WriteFile and SetFilePointerEx. The object, the
// process-wide handle numbers and the counters are the same as on POSIX
// (platform/zazavoz/sdk_core.h). The position is the file pointer of the
// Windows handle itself; the system's own cache serves repeated header reads.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "frame/file_wrap.h"
#include "platform/zazavoz/sdk_core.h"

namespace {

constexpr int64_t kMaxPosition = INT32_MAX;
// The owner-write bit of a permission mode: without it the file is read-only.
constexpr int32_t kOwnerWrite = 0200;

struct Handle {
  std::atomic<bool> open{false};
  HANDLE file = INVALID_HANDLE_VALUE;
  bool writable = false;

  void Discard() { CloseHandle(file); }
};

sdk::HandleTable<Handle> gHandles;

using sdk::Count;
using sdk::gCounters;

// ---- counted system calls ----

bool MoveTo(HANDLE file, int64_t distance, DWORD method, int64_t* at) {
  Count(gCounters.systemCalls);
  LARGE_INTEGER move, now;
  move.QuadPart = distance;
  if (!SetFilePointerEx(file, move, &now, method)) return false;
  if (at) *at = now.QuadPart;
  return true;
}

int64_t SizeOf(HANDLE file) {
  Count(gCounters.systemCalls);
  LARGE_INTEGER size;
  return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

// ---- the handle table ----

Handle* Lookup(int32_t handle) { return gHandles.Lookup(handle); }

// ---- the operations ----

int32_t OpExists(const char* path, int32_t) {
  Count(gCounters.existsCalls);
  if (!path) return -1;
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? 0 : -1;
}

// A directory cannot be opened this way (CreateFileA would need backup
// semantics for it), so directories are refused as on POSIX.
int32_t OpOpen(const char* path, int32_t flags, int32_t) {
  Count(gCounters.openCalls);
  if (!path) return -1;
  DWORD access;
  if (flags == kOpenReadOnly)
    access = GENERIC_READ;
  else if (flags == kOpenReadWrite)
    access = GENERIC_READ | GENERIC_WRITE;
  else
    return -1;
  HANDLE file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  int32_t handle = gHandles.Install([&](Handle& h) {
    h.file = file;
    h.writable = flags == kOpenReadWrite;
  });
  if (handle < 0) CloseHandle(file);
  return handle;
}

int32_t OpSeek(int32_t handle, int32_t offset, int32_t origin) {
  Count(gCounters.seekCalls);
  Handle* h = Lookup(handle);
  if (!h) return -1;
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1:
      if (!MoveTo(h->file, 0, FILE_CURRENT, &base)) return -1;
      break;
    case 2:
      base = SizeOf(h->file);
      if (base < 0) return -1;
      break;
    default: return -1;
  }
  int64_t target = base + offset;
  if (target < 0 || target > kMaxPosition) return -1;
  return MoveTo(h->file, target, FILE_BEGIN, nullptr) ? int32_t(target) : -1;
}

int32_t OpRead(int32_t handle, void* buffer, int32_t count) {
  Count(gCounters.readCalls);
  Handle* h = Lookup(handle);
  if (!h || count < 0) return -1;
  if (count == 0) return 0;
  if (!buffer) return -1;
  int64_t at;
  if (!MoveTo(h->file, 0, FILE_CURRENT, &at)) return -1;
  if (at >= kMaxPosition) return 0;
  if (count > kMaxPosition - at) count = int32_t(kMaxPosition - at);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    DWORD got = 0;
    Count(gCounters.systemCalls);
    if (!ReadFile(h->file, out + done, DWORD(count - done), &got, nullptr)) return done ? done : -1;
    if (got == 0) break;
    done += int32_t(got);
  }
  return done;
}

int32_t OpWrite(int32_t handle, const void* buffer, int32_t count) {
  Count(gCounters.writeCalls);
  Handle* h = Lookup(handle);
  if (!h || count < 0 || !h->writable) return -1;
  if (count == 0) return 0;
  if (!buffer) return -1;
  int64_t at;
  if (!MoveTo(h->file, 0, FILE_CURRENT, &at) || at + count > kMaxPosition) return -1;
  const int64_t allowed = sdk::AllowedWrite(count);
  if (allowed < 0) return -1;
  count = int32_t(allowed);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    DWORD put = 0;
    Count(gCounters.systemCalls);
    if (!WriteFile(h->file, in + done, DWORD(count - done), &put, nullptr) || put == 0)
      return done ? done : -1;
    done += int32_t(put);
  }
  return done;
}

int32_t OpClose(int32_t handle) {
  Count(gCounters.closeCalls);
  Handle* h = Lookup(handle);
  if (!h) return -1;
  HANDLE file = h->file;
  h->file = INVALID_HANDLE_VALUE;
  gHandles.Release(handle, *h);
  return CloseHandle(file) ? 0 : -1;
}

int32_t OpTell(int32_t handle) {
  Count(gCounters.tellCalls);
  Handle* h = Lookup(handle);
  int64_t at;
  if (!h || !MoveTo(h->file, 0, FILE_CURRENT, &at)) return -1;
  return at > kMaxPosition ? -1 : int32_t(at);
}

// SetEndOfFile cuts at the file pointer, which is then put back: truncation
// does not move the position.
int32_t OpTruncate(int32_t handle, int32_t newSize) {
  Count(gCounters.truncateCalls);
  Handle* h = Lookup(handle);
  if (!h || newSize < 0 || !h->writable) return -1;
  int64_t at;
  if (!MoveTo(h->file, 0, FILE_CURRENT, &at) || !MoveTo(h->file, newSize, FILE_BEGIN, nullptr))
    return -1;
  Count(gCounters.systemCalls);
  bool cut = SetEndOfFile(h->file) != 0;
  MoveTo(h->file, at, FILE_BEGIN, nullptr);
  return cut ? 0 : -1;
}

int32_t OpLength(int32_t handle) {
  Count(gCounters.lengthCalls);
  Handle* h = Lookup(handle);
  if (!h) return -1;
  int64_t size = SizeOf(h->file);
  return size < 0 || size > kMaxPosition ? -1 : int32_t(size);
}

// A read-only file is not deleted, as DeleteFileA itself refuses it.
int32_t OpDelete(const char* path) {
  Count(gCounters.deleteCalls);
  if (!path || sdk::RefuseDelete()) return 0;
  return DeleteFileA(path) ? 1 : 0;
}

// The permission mode's owner-write bit is the read-only attribute, inverted;
// the file's other attributes are kept.
int32_t OpSetPermissions(const char* path, int32_t mode) {
  Count(gCounters.permissionsCalls);
  if (!path) return 0;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (mode & kOwnerWrite)
    attributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
  else
    attributes |= FILE_ATTRIBUTE_READONLY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesA(path, attributes) ? 1 : 0;
}

}  // namespace

const FileWrapObject sdk::kHostOperations =
    sdk::Operations(OpExists, OpOpen, OpSeek, OpRead, OpWrite, OpClose, OpTell, OpTruncate,
                    OpLength, OpDelete, OpSetPermissions);

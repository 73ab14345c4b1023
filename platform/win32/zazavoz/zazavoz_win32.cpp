// FileSdkLib on Windows: the same file-wrap object and the same process-wide
// handle numbers as on POSIX (positive, from 1, shared by every object, open
// after the object that opened them is deleted), over CreateFileA, ReadFile,
// WriteFile and SetFilePointer. The position is the file pointer of the
// Windows handle itself; the system's own cache serves repeated header reads.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <queue>
#include <vector>

#include "frame/file_wrap.h"
#include "platform/zazavoz/zazavoz.h"
#include "platform/zazavoz/zazavoz_test.h"

namespace {

constexpr int64_t kMaxPosition = INT32_MAX;
// The owner-write bit of a permission mode: without it the file is read-only.
constexpr int32_t kOwnerWrite = 0200;

struct Handle {
  std::atomic<bool> open{false};
  HANDLE file = INVALID_HANDLE_VALUE;
  bool writable = false;
};

// The table grows by whole chunks that never move, so a lookup needs no lock.
constexpr int32_t kChunkSize = 256;
constexpr int32_t kMaxChunks = 256;
struct Chunk {
  Handle slots[kChunkSize];
};
std::atomic<Chunk*> gChunks[kMaxChunks];
std::mutex gTableMutex;
int32_t gFreshSlot = 0;
std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> gFreeSlots;

std::atomic<int32_t> gOpenHandles{0};
std::atomic<int32_t> gLiveObjects{0};
std::atomic<int32_t> gFailCreate{0};

struct Counters {
  std::atomic<uint32_t> readCalls{0}, seekCalls{0}, tellCalls{0}, writeCalls{0}, systemCalls{0},
      openCalls{0}, closeCalls{0}, truncateCalls{0}, lengthCalls{0}, existsCalls{0}, deleteCalls{0},
      permissionsCalls{0};
};
Counters gCounters;

void Count(std::atomic<uint32_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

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

Handle* Lookup(int32_t handle) {
  if (handle < 1) return nullptr;
  int32_t index = handle - 1;
  if (index / kChunkSize >= kMaxChunks) return nullptr;
  Chunk* c = gChunks[index / kChunkSize].load(std::memory_order_acquire);
  if (!c) return nullptr;
  Handle* h = &c->slots[index % kChunkSize];
  return h->open.load(std::memory_order_acquire) ? h : nullptr;
}

int32_t InstallHandle(HANDLE file, bool writable) {
  std::lock_guard<std::mutex> lock(gTableMutex);
  int32_t index;
  if (!gFreeSlots.empty()) {
    index = gFreeSlots.top();
    gFreeSlots.pop();
  } else {
    if (gFreshSlot >= kChunkSize * kMaxChunks) return -1;
    index = gFreshSlot;
    if (!gChunks[index / kChunkSize].load(std::memory_order_relaxed)) {
      Chunk* c = new (std::nothrow) Chunk;
      if (!c) return -1;
      gChunks[index / kChunkSize].store(c, std::memory_order_release);
    }
    ++gFreshSlot;
  }
  Handle* h = &gChunks[index / kChunkSize].load(std::memory_order_relaxed)->slots[index % kChunkSize];
  h->file = file;
  h->writable = writable;
  h->open.store(true, std::memory_order_release);
  gOpenHandles.fetch_add(1);
  return index + 1;
}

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
  int32_t handle = InstallHandle(file, flags == kOpenReadWrite);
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
  {
    std::lock_guard<std::mutex> lock(gTableMutex);
    h->open.store(false, std::memory_order_release);
    gFreeSlots.push(handle - 1);
  }
  gOpenHandles.fetch_sub(1);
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
  if (!path) return 0;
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

extern "C" {

int32_t CreateFileWrapObject(FileWrapObject** out) {
  if (!out || gFailCreate.load()) return 0;
  FileWrapObject* object = new (std::nothrow) FileWrapObject{};
  if (!object) return 0;
  object->Exists = OpExists;
  object->Open = OpOpen;
  object->Seek = OpSeek;
  object->Read = OpRead;
  object->Write = OpWrite;
  object->Close = OpClose;
  object->Tell = OpTell;
  object->Truncate = OpTruncate;
  object->Length = OpLength;
  object->Delete = OpDelete;
  object->SetPermissions = OpSetPermissions;
  gLiveObjects.fetch_add(1);
  *out = object;
  return 1;
}

void DeleteFileWrapObject(FileWrapObject* object) {
  if (!object) return;
  delete object;
  gLiveObjects.fetch_sub(1);
}

void ZazavozTestCounters(ZazavozCounters* out) {
  if (!out) return;
  out->readCalls = gCounters.readCalls.load();
  out->seekCalls = gCounters.seekCalls.load();
  out->tellCalls = gCounters.tellCalls.load();
  out->writeCalls = gCounters.writeCalls.load();
  out->systemCalls = gCounters.systemCalls.load();
  out->openCalls = gCounters.openCalls.load();
  out->closeCalls = gCounters.closeCalls.load();
  out->truncateCalls = gCounters.truncateCalls.load();
  out->lengthCalls = gCounters.lengthCalls.load();
  out->existsCalls = gCounters.existsCalls.load();
  out->deleteCalls = gCounters.deleteCalls.load();
  out->permissionsCalls = gCounters.permissionsCalls.load();
}

void ZazavozTestResetCounters(void) {
  for (std::atomic<uint32_t>* c :
       {&gCounters.readCalls, &gCounters.seekCalls, &gCounters.tellCalls, &gCounters.writeCalls,
        &gCounters.systemCalls, &gCounters.openCalls, &gCounters.closeCalls,
        &gCounters.truncateCalls, &gCounters.lengthCalls, &gCounters.existsCalls,
        &gCounters.deleteCalls, &gCounters.permissionsCalls})
    c->store(0);
}

int32_t ZazavozTestOpenHandles(void) { return gOpenHandles.load(); }
int32_t ZazavozTestLiveObjects(void) { return gLiveObjects.load(); }
void ZazavozTestFailCreate(int32_t fail) { gFailCreate.store(fail); }

}  // extern "C"

// FileSdkLib stand-in on POSIX: the operations of the file-wrap object over
// file descriptors. The object, the process-wide handle numbers and the
// counters are sdk_core.h's.
//
// Each handle serves reads of up to 64 KiB from the pages of its file that
// earlier reads brought in (page_cache.h), because the module's header
// readers, the engine's block cache and the record checks read the same few
// pages of a file again and again, in small pieces. Seek and tell only move
// or report the tracked position; the descriptor's own offset is never used,
// every transfer is a pread or pwrite at the tracked position. A write or a
// truncation makes the handle forget its pages, and every other handle
// forget its pages and take the length again before its next operation, so
// two handles on one file see each other's changes; changes made to a file
// by other processes while it is open are not seen.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/file_wrap.h"
#include "platform/zazavoz/page_cache.h"
#include "platform/zazavoz/sdk_core.h"
#include "platform/zezavivo/host_path.h"

namespace {

// Reads up to this size are served from the handle's pages; larger ones go
// straight to the file.
constexpr int64_t kPagedReadLimit = 64 * 1024;
constexpr int64_t kMaxPosition = INT32_MAX;

struct Handle {
  std::atomic<bool> open{false};
  int fd = -1;
  bool writable = false;
  // Positions stay within 0 ... kMaxPosition (seek refuses others), so the
  // reads, the most frequent operation, need no 64-bit arithmetic.
  int32_t position = 0;
  int64_t length = 0;
  int32_t end = 0;     // min(length, kMaxPosition): where reads stop
  uint32_t epoch = 0;  // gWriteEpoch when length and pages were last known good
  PageCache pages;     // kept by the slot for the next handle that takes it

  void Discard() {
    if (fd >= 0) close(fd);
    pages.Release();
  }
};

sdk::HandleTable<Handle> gHandles;
// Grows with every write or truncation through any handle.
std::atomic<uint32_t> gWriteEpoch{0};

using sdk::Count;
using sdk::gCounters;

// ---- counted system calls ----

ssize_t CountedPread(int fd, void* buffer, size_t count, int64_t offset) {
  ssize_t n;
  do {
    Count(gCounters.systemCalls);
    n = pread(fd, buffer, count, off_t(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t CountedPwrite(int fd, const void* buffer, size_t count, int64_t offset) {
  ssize_t n;
  do {
    Count(gCounters.systemCalls);
    n = pwrite(fd, buffer, count, off_t(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

int CountedFstat(int fd, struct stat* st) {
  Count(gCounters.systemCalls);
  return fstat(fd, st);
}

int CountedFtruncate(int fd, int64_t size) {
  int r;
  do {
    Count(gCounters.systemCalls);
    r = ftruncate(fd, off_t(size));
  } while (r < 0 && errno == EINTR);
  return r;
}

// Reads until count bytes, end of file or an error; -1 only when nothing was read.
int64_t ReadFully(int fd, uint8_t* buffer, int64_t count, int64_t offset) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = CountedPread(fd, buffer + done, size_t(count - done), offset + done);
    if (n < 0) return done ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t WriteFully(int fd, const uint8_t* buffer, int64_t count, int64_t offset) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = CountedPwrite(fd, buffer + done, size_t(count - done), offset + done);
    if (n <= 0) return done ? done : -1;
    done += n;
  }
  return done;
}

// ---- the handle table ----

Handle* Lookup(int32_t handle) { return gHandles.Lookup(handle); }

void SetLength(Handle& h, int64_t length) {
  h.length = length;
  h.end = int32_t(std::min(length, kMaxPosition));
}

int32_t InstallHandle(int fd, bool writable, int64_t length, uint32_t epoch) {
  return gHandles.Install([&](Handle& h) {
    h.fd = fd;
    h.writable = writable;
    h.position = 0;
    SetLength(h, length);
    h.epoch = epoch;
    h.pages.Forget();
  });
}

// Brings the cached length and pages up to date after writes through other
// handles.
void Refresh(Handle& h) {
  uint32_t now = gWriteEpoch.load(std::memory_order_acquire);
  if (now == h.epoch) return;
  h.pages.Forget();
  struct stat st;
  if (CountedFstat(h.fd, &st) == 0) SetLength(h, st.st_size);
  h.epoch = now;
}

// After this handle changed its file: other handles must refresh, this one is
// current unless someone else changed something in between.
void NoteOwnChange(Handle& h) {
  uint32_t before = gWriteEpoch.fetch_add(1, std::memory_order_acq_rel);
  if (before == h.epoch) h.epoch = before + 1;
}

int32_t LoadPages(void* handle, uint8_t* buffer, uint32_t count, uint32_t at) {
  const int64_t got = ReadFully(static_cast<Handle*>(handle)->fd, buffer, count, at);
  if (got > 0) Count(gCounters.pageBytesLoaded, uint32_t(got));
  return int32_t(got);
}

// ---- the operations ----

// Only regular files within the 32-bit positions are handed out. A refusal
// leaves errno saying why (EISDIR, ENODEV for any other kind of file, EFBIG),
// so that a caller can tell the user.
bool OpenableFile(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = ENODEV;
    return false;
  }
  if (st.st_size > kMaxPosition) {
    errno = EFBIG;
    return false;
  }
  return true;
}

int32_t OpExists(const char* path, int32_t) {
  Count(gCounters.existsCalls);
  if (!path) return -1;
  struct stat st;
  return stat(hostpath::MapFilePath(path).c_str(), &st) == 0 ? 0 : -1;
}

int32_t OpOpen(const char* path, int32_t flags, int32_t) {
  Count(gCounters.openCalls);
  if (!path) return -1;
  int mode;
  if (flags == kOpenReadOnly)
    mode = O_RDONLY;
  else if (flags == kOpenReadWrite)
    mode = O_RDWR;
  else
    return -1;
  std::string host = hostpath::MapFilePath(path);
  // O_NONBLOCK keeps a FIFO or a device from stalling the open; such files are
  // refused right after it, and regular files ignore the flag.
  int fd;
  do {
    fd = open(host.c_str(), mode | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  uint32_t epoch = gWriteEpoch.load(std::memory_order_acquire);
  struct stat st;
  if (CountedFstat(fd, &st) != 0 || !OpenableFile(st)) {
    int why = errno;
    close(fd);
    errno = why;
    return -1;
  }
  int32_t handle = InstallHandle(fd, mode == O_RDWR, st.st_size, epoch);
  if (handle < 0) close(fd);
  return handle;
}

int32_t OpSeek(int32_t handle, int32_t offset, int32_t origin) {
  Count(gCounters.seekCalls);
  Handle* h = Lookup(handle);
  if (!h) return -1;
  if (origin == 0) {  // the header readers' seek: every 32-bit offset but the negative is a position
    if (offset < 0) return -1;
    h->position = offset;
    return offset;
  }
  int64_t base;
  switch (origin) {
    case 1: base = h->position; break;
    case 2:
      Refresh(*h);
      base = h->length;
      break;
    default: return -1;
  }
  int64_t target = base + offset;
  if (target < 0 || target > kMaxPosition) return -1;
  h->position = int32_t(target);
  return h->position;
}

int32_t OpRead(int32_t handle, void* buffer, int32_t count) {
  Count(gCounters.readCalls);
  Handle* h = Lookup(handle);
  if (!h || count < 0) return -1;
  if (count == 0) return 0;  // touches nothing, so any buffer will do
  if (!buffer) return -1;
  Refresh(*h);
  if (h->position >= h->end) return 0;
  const int32_t want = std::min(count, h->end - h->position);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int64_t done = -1;
  if (want <= kPagedReadLimit)
    done = h->pages.Read(uint32_t(h->position), uint32_t(want), uint32_t(h->end), out, LoadPages, h);
  // Larger reads, and any the pages cannot serve (no memory for them), go
  // straight to the file.
  if (done < 0) done = ReadFully(h->fd, out, want, h->position);
  if (done < 0) return -1;
  h->position += int32_t(done);
  return int32_t(done);
}

int32_t OpWrite(int32_t handle, const void* buffer, int32_t count) {
  Count(gCounters.writeCalls);
  Handle* h = Lookup(handle);
  if (!h || count < 0 || !h->writable) return -1;
  if (count == 0) return 0;
  if (!buffer) return -1;
  if (h->position + count > kMaxPosition) return -1;
  Refresh(*h);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  int64_t allowed = sdk::AllowedWrite(count);
  if (allowed < 0) return -1;
  int64_t written = WriteFully(h->fd, in, allowed, h->position);
  if (written < 0) return -1;
  // Writes come from cleaning, seldom and few: the pages are read again.
  h->pages.Forget();
  h->position += int32_t(written);
  SetLength(*h, std::max<int64_t>(h->length, h->position));
  NoteOwnChange(*h);
  return int32_t(written);
}

int32_t OpClose(int32_t handle) {
  Count(gCounters.closeCalls);
  Handle* h = Lookup(handle);
  if (!h) return -1;
  int fd = h->fd;
  h->pages.Trim();
  h->fd = -1;
  gHandles.Release(handle, *h);
  return close(fd) == 0 ? 0 : -1;
}

int32_t OpTell(int32_t handle) {
  Count(gCounters.tellCalls);
  Handle* h = Lookup(handle);
  return h ? int32_t(h->position) : -1;
}

int32_t OpTruncate(int32_t handle, int32_t newSize) {
  Count(gCounters.truncateCalls);
  Handle* h = Lookup(handle);
  if (!h || newSize < 0 || !h->writable) return -1;
  Refresh(*h);
  if (CountedFtruncate(h->fd, newSize) != 0) return -1;
  SetLength(*h, newSize);
  h->pages.Forget();
  NoteOwnChange(*h);
  return 0;
}

int32_t OpLength(int32_t handle) {
  Count(gCounters.lengthCalls);
  Handle* h = Lookup(handle);
  if (!h) return -1;
  Refresh(*h);
  return h->length > kMaxPosition ? -1 : int32_t(h->length);
}

// A file without owner write permission counts as read-only and, as on the
// engine's own platform, cannot be deleted until that is changed.
int32_t OpDelete(const char* path) {
  Count(gCounters.deleteCalls);
  if (!path) return 0;
  if (sdk::RefuseDelete()) return 0;
  std::string host = hostpath::MapFilePath(path);
  struct stat st;
  if (lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return 0;
  return unlink(host.c_str()) == 0 ? 1 : 0;
}

int32_t OpSetPermissions(const char* path, int32_t mode) {
  Count(gCounters.permissionsCalls);
  if (!path) return 0;
  return chmod(hostpath::MapFilePath(path).c_str(), mode_t(mode) & 07777) == 0 ? 1 : 0;
}

}  // namespace

const FileWrapObject sdk::kHostOperations =
    sdk::Operations(OpExists, OpOpen, OpSeek, OpRead, OpWrite, OpClose, OpTell, OpTruncate,
                    OpLength, OpDelete, OpSetPermissions);

// FileSdkLib stand-in on POSIX: the operations of the file-wrap object over
// file descriptors. The object, the process-wide handle numbers and the
// counters are sdk_core.h's.
//
// Each handle serves small reads from a window of the file held in memory,
// because the module's header readers re-read the same few hundred bytes of
// headers many times (seek, read 20 to 112 bytes, tell). The window is
// loaded no larger than the reads need: a few KiB first, more while they
// continue. Seek and tell only move or report the tracked position; the descriptor's own offset is never
// used, every transfer is a pread or pwrite at the tracked position. Writes
// patch the window where they overlap it, truncation cuts it, and the cached
// length follows both. A write through one handle makes every other handle
// drop its window and take the length again before its next operation, so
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
#include "platform/zazavoz/sdk_core.h"
#include "platform/zezavivo/host_path.h"

namespace {

constexpr int64_t kWindowSize = 64 * 1024;
constexpr int64_t kWindowAlign = 4096;
// A file that fits in one window is loaded whole, in one read, as the scan
// of a small file touches its head and its tail. In a larger file a window
// that does not continue the one before it holds kFirstWindowSize: the
// headers and tables a scan reads sit in the first few KiB, and a probe
// further on (the entry code, the overlay) needs as little. A window loaded
// where the last one ended (reads going on through the file) doubles, up to
// kWindowSize, so a long sequential read still costs few loads.
constexpr int64_t kFirstWindowSize = 16 * 1024;
constexpr int64_t kMaxPosition = INT32_MAX;

struct Handle {
  std::atomic<bool> open{false};
  int fd = -1;
  bool writable = false;
  int64_t position = 0;
  int64_t length = 0;
  uint32_t epoch = 0;  // gWriteEpoch when length and window were last known good
  uint8_t* window = nullptr;
  int64_t windowStart = 0;
  int64_t windowBytes = 0;  // valid bytes from windowStart; 0 = no window
  int64_t windowSpan = 0;   // bytes the last load asked for; 0 before the first

  void Discard() {
    if (fd >= 0) close(fd);
    std::free(window);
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

int32_t InstallHandle(int fd, bool writable, int64_t length, uint32_t epoch) {
  return gHandles.Install([&](Handle& h) {
    h.fd = fd;
    h.writable = writable;
    h.position = 0;
    h.length = length;
    h.epoch = epoch;
    h.window = nullptr;
    h.windowStart = 0;
    h.windowBytes = 0;
    h.windowSpan = 0;
  });
}

// Brings the cached length and window up to date after writes through other
// handles.
void Refresh(Handle& h) {
  uint32_t now = gWriteEpoch.load(std::memory_order_acquire);
  if (now == h.epoch) return;
  h.windowBytes = 0;
  struct stat st;
  if (CountedFstat(h.fd, &st) == 0) h.length = st.st_size;
  h.epoch = now;
}

// After this handle changed its file: other handles must refresh, this one is
// current unless someone else changed something in between.
void NoteOwnChange(Handle& h) {
  uint32_t before = gWriteEpoch.fetch_add(1, std::memory_order_acq_rel);
  if (before == h.epoch) h.epoch = before + 1;
}

bool InWindow(const Handle& h, int64_t at) {
  return h.windowBytes > 0 && at >= h.windowStart && at < h.windowStart + h.windowBytes;
}

// Loads the window at an aligned offset at or below at, sized to the need:
// the rest of a file that fits in kWindowSize; else at least `needed` bytes
// from at when they fit in kWindowSize, twice the last load when it continues
// where that one ended, otherwise kFirstWindowSize. False on a read error or
// when the buffer cannot be had.
bool LoadWindow(Handle& h, int64_t at, int64_t needed) {
  if (!h.window) {
    h.window = static_cast<uint8_t*>(std::malloc(size_t(kWindowSize)));
    if (!h.window) return false;
  }
  const bool continues = h.windowSpan > 0 && at == h.windowStart + h.windowSpan;
  h.windowBytes = 0;
  int64_t start = at - at % kWindowAlign;
  int64_t span = h.length <= kWindowSize ? kWindowSize
                 : continues              ? std::min(kWindowSize, 2 * h.windowSpan)
                                          : kFirstWindowSize;
  const int64_t reach = at - start + needed;
  span = std::min(kWindowSize, std::max(span, (reach + kWindowAlign - 1) / kWindowAlign * kWindowAlign));
  h.windowSpan = span;
  int64_t count = std::min(span, h.length - start);
  if (count <= 0) return true;
  int64_t got = ReadFully(h.fd, h.window, count, start);
  if (got < 0) return false;
  Count(gCounters.windowBytesLoaded, uint32_t(got));
  h.windowStart = start;
  h.windowBytes = got;
  return true;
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
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = h->position; break;
    case 2:
      Refresh(*h);
      base = h->length;
      break;
    default: return -1;
  }
  int64_t target = base + offset;
  if (target < 0 || target > kMaxPosition) return -1;
  h->position = target;
  return int32_t(target);
}

int32_t OpRead(int32_t handle, void* buffer, int32_t count) {
  Count(gCounters.readCalls);
  Handle* h = Lookup(handle);
  if (!h || count < 0) return -1;
  if (count == 0) return 0;  // touches nothing, so any buffer will do
  if (!buffer) return -1;
  Refresh(*h);
  int64_t want = std::min<int64_t>(count, h->length - h->position);
  want = std::min(want, kMaxPosition - h->position);
  if (want <= 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  if (want > kWindowSize) {
    done = ReadFully(h->fd, out, want, h->position);
    if (done < 0) return -1;
  } else {
    while (done < want) {
      int64_t at = h->position + done;
      if (!InWindow(*h, at)) {
        if (!LoadWindow(*h, at, want - done)) {
          if (done == 0) return -1;
          break;
        }
        if (!InWindow(*h, at)) break;  // the file ends earlier than it did
      }
      int64_t n = std::min(want - done, h->windowStart + h->windowBytes - at);
      std::memcpy(out + done, h->window + (at - h->windowStart), size_t(n));
      done += n;
    }
  }
  h->position += done;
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
  // Keep the window coherent where the write overlaps it.
  int64_t from = std::max(h->position, h->windowStart);
  int64_t to = std::min(h->position + written, h->windowStart + h->windowBytes);
  if (h->windowBytes > 0 && from < to)
    std::memcpy(h->window + (from - h->windowStart), in + (from - h->position), size_t(to - from));
  h->position += written;
  h->length = std::max(h->length, h->position);
  NoteOwnChange(*h);
  return int32_t(written);
}

int32_t OpClose(int32_t handle) {
  Count(gCounters.closeCalls);
  Handle* h = Lookup(handle);
  if (!h) return -1;
  int fd = h->fd;
  std::free(h->window);
  h->window = nullptr;
  h->windowBytes = 0;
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
  h->length = newSize;
  if (h->windowStart + h->windowBytes > newSize)
    h->windowBytes = newSize > h->windowStart ? newSize - h->windowStart : 0;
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

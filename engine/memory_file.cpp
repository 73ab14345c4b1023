/*
 * Presents byte buffers in memory as read-only files behind a table of callbacks that know a file
 * only by an integer handle. The constructor claims a slot in a process-wide array and derives the
 * handle from it; the callbacks find the object through that slot and move its position; the
 * destructor empties the slot. The bytes are not copied, so the buffer must outlive the object.
 */
#include "engine/memory_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Scans in memory at once, process-wide; handles are 1 to kSlots.
constexpr int32_t kSlots = 4096;
// Keeps every position representable in the 32-bit results of Seek and Tell.
constexpr int64_t kMaxPosition = INT32_MAX;
constexpr int32_t kSeekFromHere = 1;

// A slot is claimed and given back under the lock, once a scan; it is read
// without it, by the thread that claimed it, on every call of a slot.
std::atomic<MemoryFile*> gSlots[kSlots];
std::mutex gClaims;

}  // namespace

struct MemorySlots {
  // Handle 1 is slot 0, so 0 and negative handles find nothing. The acquire load pairs with the
  // constructor's release store, making the data pointer and size visible along with the object.
  static MemoryFile* Of(int32_t handle) {
    if (handle < 1 || handle > kSlots) return nullptr;
    return gSlots[handle - 1].load(std::memory_order_acquire);
  }
  static int32_t Exists(const char*, int32_t) { return -1; }
  static int32_t Open(const char*, int32_t, int32_t) { return -1; }
  static int32_t Seek(int32_t handle, int32_t offset, int32_t origin) {
    MemoryFile* f = Of(handle);
    if (!f) return -1;
    int64_t base;
    switch (origin) {
      case kSeekStart: base = 0; break;
      case kSeekFromHere: base = f->position_; break;
      case kSeekEnd: base = f->size_; break;
      default: return -1;
    }
    // Summed in 64 bits: position 2147483647 plus 1 is refused instead of wrapping. A refused seek
    // leaves the position alone, while one past the end is accepted.
    const int64_t target = base + offset;
    if (target < 0 || target > kMaxPosition) return -1;
    f->position_ = target;
    return static_cast<int32_t>(target);
  }
  static int32_t Read(int32_t handle, void* buffer, int32_t count) {
    MemoryFile* f = Of(handle);
    if (!f || count < 0) return -1;
    if (count == 0) return 0;  // touches nothing, so any buffer will do
    if (!buffer) return -1;
    // At position 90 of 100 bytes, a request for 20 gets 10. Past the end the difference is
    // negative, and the read returns 0.
    const int64_t n = std::min<int64_t>(count, f->size_ - f->position_);
    if (n <= 0) return 0;
    std::memcpy(buffer, f->data_ + f->position_, static_cast<size_t>(n));
    f->position_ += n;
    return static_cast<int32_t>(n);
  }
  static int32_t Write(int32_t, const void*, int32_t) { return -1; }
  // The slot stays claimed until the destructor runs, so the handle still works after this call.
  static int32_t Close(int32_t handle) { return Of(handle) ? 0 : -1; }
  static int32_t Tell(int32_t handle) {
    MemoryFile* f = Of(handle);
    return f ? static_cast<int32_t>(f->position_) : -1;
  }
  static int32_t Truncate(int32_t, int32_t) { return -1; }
  static int32_t Length(int32_t handle) {
    MemoryFile* f = Of(handle);
    return f ? f->size_ : -1;
  }
  static int32_t Delete(const char*) { return 0; }
  static int32_t SetPermissions(const char*, int32_t) { return 0; }
};

FileWrapObject* MemoryFile::Object() {
  static FileWrapObject object = [] {
    FileWrapObject o{};
    o.Exists = &MemorySlots::Exists;
    o.Open = &MemorySlots::Open;
    o.Seek = &MemorySlots::Seek;
    o.Read = &MemorySlots::Read;
    o.Write = &MemorySlots::Write;
    o.Close = &MemorySlots::Close;
    o.Tell = &MemorySlots::Tell;
    o.Truncate = &MemorySlots::Truncate;
    o.Length = &MemorySlots::Length;
    o.Delete = &MemorySlots::Delete;
    o.SetPermissions = &MemorySlots::SetPermissions;
    return o;
  }();
  return &object;
}

// With every slot taken, the loop ends without assigning a handle.
MemoryFile::MemoryFile(const uint8_t* data, int32_t size) : data_(data), size_(size) {
  std::lock_guard<std::mutex> lock(gClaims);
  for (int32_t i = 0; i < kSlots; ++i) {
    if (gSlots[i].load(std::memory_order_relaxed)) continue;
    gSlots[i].store(this, std::memory_order_release);
    handle_ = i + 1;
    return;
  }
}

// The callbacks don't take this lock, so none may still be running on the handle.
MemoryFile::~MemoryFile() {
  if (handle_ < 1) return;
  std::lock_guard<std::mutex> lock(gClaims);
  gSlots[handle_ - 1].store(nullptr, std::memory_order_release);
}

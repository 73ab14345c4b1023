// What FileSdkLib is on every host: the process-wide handle table, the call
// counters of zazavoz_test.h, and the object whose slots are the host's
// operations (sdk_core.cpp creates and deletes it; sdk_seams.cpp holds the
// test controls). Each host's source
// (zazavoz.cpp here, platform/win32/zazavoz/zazavoz_win32.cpp) brings its
// Handle and its operations.
//
// Handles are small positive numbers (the first is 1, so 0 is never a
// handle) shared by every object: a handle opened through one object works
// through any other, and it stays open when the object that opened it is
// deleted. The lowest free number is given out first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <queue>
#include <vector>

#include "frame/file_wrap.h"

namespace sdk {

struct Counters {
  std::atomic<uint32_t> readCalls{0}, seekCalls{0}, tellCalls{0}, writeCalls{0}, systemCalls{0},
      openCalls{0}, closeCalls{0}, truncateCalls{0}, lengthCalls{0}, existsCalls{0}, deleteCalls{0},
      permissionsCalls{0}, pageBytesLoaded{0};
};
extern Counters gCounters;
extern std::atomic<int32_t> gOpenHandles;

// The test controls of zazavoz_test.h exist in the test build of the library
// alone (VX_TEST_SEAMS, sdk_seams.cpp); in the deployed library these hooks
// are nothing and its export table holds the two entry points alone.
#ifdef VX_TEST_SEAMS
// The counters run from the first ZazavozTestResetCounters on: a shared
// atomic add on every read, seek and tell was an eighth of a scan's own CPU
// time, paid by every process for the few that count.
extern std::atomic<bool> gCounting;

inline void Count(std::atomic<uint32_t>& counter, uint32_t by = 1) {
  if (gCounting.load(std::memory_order_relaxed)) counter.fetch_add(by, std::memory_order_relaxed);
}

// Fault injection, honoured by each host's write and delete and by the
// object's creation: how many of count bytes a write may store (-1: the
// write fails), whether this delete is to be refused, whether creation fails.
int64_t AllowedWrite(int64_t count);
bool RefuseDelete();
bool CreateRefused();
void CountObjects(int32_t delta);
#else
inline void Count(std::atomic<uint32_t>&, uint32_t = 1) {}
inline int64_t AllowedWrite(int64_t count) { return count; }
inline bool RefuseDelete() { return false; }
inline bool CreateRefused() { return false; }
inline void CountObjects(int32_t) {}
#endif

// The host's operations, copied into every new object.
extern const FileWrapObject kHostOperations;

// The slots the module calls, filled in; the others stay null.
inline FileWrapObject Operations(FwExistsFn exists, FwOpenFn open, FwSeekFn seek, FwReadFn read,
                                 FwWriteFn write, FwCloseFn close, FwTellFn tell,
                                 FwTruncateFn truncate, FwLengthFn length, FwDeleteFn remove,
                                 FwSetPermissionsFn setPermissions) {
  FileWrapObject slots{};
  slots.Exists = exists;
  slots.Open = open;
  slots.Seek = seek;
  slots.Read = read;
  slots.Write = write;
  slots.Close = close;
  slots.Tell = tell;
  slots.Truncate = truncate;
  slots.Length = length;
  slots.Delete = remove;
  slots.SetPermissions = setPermissions;
  return slots;
}

// Handle: the host's per-handle state, with a std::atomic<bool> `open` and a
// Discard() that releases what an open handle holds when the library goes.
// The table grows by whole chunks that never move, so a lookup needs no
// lock: it reads a published chunk pointer and the slot's open flag.
template <typename Handle>
class HandleTable {
 public:
  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;
  // Handles still open when the library is unloaded can no longer be reached
  // by anybody, so they are released with the table.
  ~HandleTable() {
    for (std::atomic<Chunk*>& slot : chunks_) {
      Chunk* chunk = slot.exchange(nullptr);
      if (!chunk) continue;
      for (Handle& h : chunk->slots)
        if (h.open.load()) h.Discard();
      delete chunk;
    }
  }

  Handle* Lookup(int32_t handle) {
    if (handle < 1) return nullptr;
    int32_t index = handle - 1;
    if (index / kChunkSize >= kMaxChunks) return nullptr;
    Chunk* c = chunks_[index / kChunkSize].load(std::memory_order_acquire);
    if (!c) return nullptr;
    Handle* h = &c->slots[index % kChunkSize];
    return h->open.load(std::memory_order_acquire) ? h : nullptr;
  }

  // Takes the lowest free slot, lets fill set it up and publishes it; -1
  // when the table is full.
  template <typename Fill>
  int32_t Install(Fill fill) {
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t index;
    if (!free_.empty()) {
      index = free_.top();
      free_.pop();
    } else {
      if (fresh_ >= kChunkSize * kMaxChunks) return -1;
      index = fresh_;
      if (!chunks_[index / kChunkSize].load(std::memory_order_relaxed)) {
        Chunk* c = new (std::nothrow) Chunk;
        if (!c) return -1;
        chunks_[index / kChunkSize].store(c, std::memory_order_release);
      }
      ++fresh_;
    }
    Handle* h = &chunks_[index / kChunkSize].load(std::memory_order_relaxed)->slots[index % kChunkSize];
    fill(*h);
    h->open.store(true, std::memory_order_release);
    gOpenHandles.fetch_add(1);
    return index + 1;
  }

  // Marks the handle closed and its number free; the caller has released
  // what the handle held.
  void Release(int32_t handle, Handle& h) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      h.open.store(false, std::memory_order_release);
      free_.push(handle - 1);
    }
    gOpenHandles.fetch_sub(1);
  }

 private:
  static constexpr int32_t kChunkSize = 256;
  static constexpr int32_t kMaxChunks = 256;
  struct Chunk {
    Handle slots[kChunkSize];
  };
  std::atomic<Chunk*> chunks_[kMaxChunks] = {};
  std::mutex mutex_;  // slot allocation and release
  int32_t fresh_ = 0;  // slots below this have been used before
  std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> free_;
};

}  // namespace sdk

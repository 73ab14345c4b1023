// A file-wrap object served from bytes in memory, for the tests and fuzzers
// that hand the engine a file without one on disk. Header-only and free of
// the test framework, so the fuzzers build it too.
//
// The slots of a FileWrapObject are plain functions that get a handle and no
// object, so a file is found through a process-wide table: each MemoryFile
// takes the next handle when it is made and gives it up when it goes.
// Handles are never given out again, so a stale one answers -1 instead of
// reaching another file. The table is not locked: the tests and fuzzers that
// use it run on one thread.
//
// What the slots answer:
//   Open    a file served under a path (ServeAs) opens read-only under that
//           path, when it is not open already; its position goes back to 0.
//   Seek    from the start, the current position or the end; a target below
//           0 or above INT32_MAX is refused (-1). A seek past the end lands
//           there, as on a real file, unless seekStopsAtEnd holds.
//   Read    up to count bytes from the position; 0 at or past the end.
//   Tell    the position.  Length  the size.
//   Write   only while `writable` holds (else -1): count bytes at the
//           position, the file growing (zero-filled) when they reach past
//           its end; `writeEnd` keeps the furthest byte any write reached.
//   Truncate  only while `writable` holds: the size becomes the new size.
//   Close   closes the file; closing a handle that is not open stops the
//           process, since the caller has lost track of its files.
// Every slot but Open answers -1 for a handle that is not an open file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame/file_wrap.h"

namespace vxtest {

class MemoryFile {
 public:
  // An open file over these bytes, at position 0.
  explicit MemoryFile(std::vector<uint8_t> bytes = {}) : bytes_(std::move(bytes)) {
    object_.Open = &OpenSlot;
    object_.Seek = &SeekSlot;
    object_.Read = &ReadSlot;
    object_.Close = &CloseSlot;
    object_.Tell = &TellSlot;
    object_.Length = &LengthSlot;
    object_.Write = &WriteSlot;
    object_.Truncate = &TruncateSlot;
    handle_ = static_cast<int32_t>(Files().size()) + 1;
    Files().push_back(this);
  }
  ~MemoryFile() { Files()[static_cast<size_t>(handle_) - 1] = nullptr; }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  FileWrapObject* object() { return &object_; }
  int32_t handle() const { return handle_; }
  int32_t size() const { return static_cast<int32_t>(bytes_.size()); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  bool isOpen() const { return open_; }

  // New contents, read from position 0; whether the file is open stays.
  void Assign(const uint8_t* data, size_t size) {
    bytes_.assign(data, data + size);
    position_ = 0;
    writeEnd = 0;
  }

  // From now on the file is closed, and the Open slot opens it under path.
  void ServeAs(std::string path) {
    path_ = std::move(path);
    open_ = false;
  }

  // A seek past the end lands at the end instead.
  bool seekStopsAtEnd = false;

  // Calls of the slots that read, counted once the handle and the count
  // have been accepted.
  int reads = 0;
  int seeks = 0;

  // Reads that start at this position answer -1 while failReads > 0.
  int32_t failReadAt = -1;
  int failReads = 0;
  // Reads deliver at most this many bytes (-1: no limit).
  int32_t readLimit = -1;
  // A seek to this position answers another one and leaves the file where it was.
  int32_t missSeekAt = -1;

  // Writes and truncation are served; the end of the furthest write so far.
  bool writable = false;
  int64_t writeEnd = 0;

 private:
  static constexpr int32_t kSeekFromHere = 1;  // the origin between start and end

  static std::vector<MemoryFile*>& Files() {
    static std::vector<MemoryFile*> files;
    return files;
  }
  // The open file of a handle, or null.
  static MemoryFile* Of(int32_t handle) {
    if (handle < 1 || static_cast<size_t>(handle) > Files().size()) return nullptr;
    MemoryFile* f = Files()[static_cast<size_t>(handle) - 1];
    return f && f->open_ ? f : nullptr;
  }

  static int32_t OpenSlot(const char* path, int32_t flags, int32_t) {
    if (!path || flags != kOpenReadOnly) return -1;
    for (MemoryFile* f : Files()) {
      if (!f || f->path_.empty() || f->path_ != path) continue;
      if (f->open_) return -1;
      f->open_ = true;
      f->position_ = 0;
      return f->handle_;
    }
    return -1;
  }
  static int32_t SeekSlot(int32_t handle, int32_t offset, int32_t origin) {
    MemoryFile* f = Of(handle);
    if (!f) return -1;
    ++f->seeks;
    int64_t base;
    switch (origin) {
      case kSeekStart: base = 0; break;
      case kSeekFromHere: base = f->position_; break;
      case kSeekEnd: base = f->size(); break;
      default: return -1;
    }
    int64_t to = base + offset;
    if (to < 0 || to > INT32_MAX) return -1;
    if (f->seekStopsAtEnd && to > f->size()) to = f->size();
    if (to == f->missSeekAt) return static_cast<int32_t>(to < INT32_MAX ? to + 1 : to - 1);
    f->position_ = to;
    return static_cast<int32_t>(to);
  }
  static int32_t ReadSlot(int32_t handle, void* buffer, int32_t count) {
    MemoryFile* f = Of(handle);
    if (!f || count < 0) return -1;
    ++f->reads;
    if (f->position_ == f->failReadAt && f->failReads > 0) {
      --f->failReads;
      return -1;
    }
    if (count == 0) return 0;  // touches nothing, so any buffer will do
    if (!buffer) return -1;
    int64_t available = f->size() - f->position_;
    if (available < 0) available = 0;
    int64_t n = count < available ? count : available;
    if (f->readLimit >= 0 && n > f->readLimit) n = f->readLimit;
    if (n > 0) std::memcpy(buffer, f->bytes_.data() + f->position_, static_cast<size_t>(n));
    f->position_ += n;
    return static_cast<int32_t>(n);
  }
  static int32_t WriteSlot(int32_t handle, const void* buffer, int32_t count) {
    MemoryFile* f = Of(handle);
    if (!f || !f->writable || count < 0) return -1;
    if (count == 0) return 0;
    if (!buffer || f->position_ + count > INT32_MAX) return -1;
    const int64_t end = f->position_ + count;
    if (end > f->size()) f->bytes_.resize(static_cast<size_t>(end), 0);
    std::memcpy(f->bytes_.data() + f->position_, buffer, static_cast<size_t>(count));
    f->position_ = end;
    if (end > f->writeEnd) f->writeEnd = end;
    return count;
  }
  static int32_t TruncateSlot(int32_t handle, int32_t newSize) {
    MemoryFile* f = Of(handle);
    if (!f || !f->writable || newSize < 0) return -1;
    f->bytes_.resize(static_cast<size_t>(newSize), 0);
    return 0;
  }
  static int32_t CloseSlot(int32_t handle) {
    MemoryFile* f = Of(handle);
    if (!f) std::abort();  // closed twice, or never opened
    f->open_ = false;
    return 0;
  }
  static int32_t TellSlot(int32_t handle) {
    MemoryFile* f = Of(handle);
    return f ? static_cast<int32_t>(f->position_) : -1;
  }
  static int32_t LengthSlot(int32_t handle) {
    MemoryFile* f = Of(handle);
    return f ? f->size() : -1;
  }

  FileWrapObject object_{};
  std::vector<uint8_t> bytes_;
  std::string path_;
  bool open_ = true;
  int32_t handle_ = 0;
  int64_t position_ = 0;
};

}  // namespace vxtest

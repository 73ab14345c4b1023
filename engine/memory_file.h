// Bytes in memory handed to the module as an open file, through a
// file-wrap object of the engine's own: scanning a buffer needs no file on
// disk and no change to the file SDK.
//
// The slots of a FileWrapObject get a handle and no object, so the file is
// found through a process-wide table of slots: claimed and given back under
// a lock, once a scan, and read without one by the thread that scans. The slots answer as
// the file SDK answers for a read-only file of the same bytes: a seek may go
// past the end (up to INT32_MAX), a read there gives 0, writes and
// truncation are refused, and no path opens.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/file_wrap.h"

class MemoryFile {
 public:
  // Open at position 0; the bytes stay the caller's and must outlive this.
  MemoryFile(const uint8_t* data, int32_t size);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // False when every slot of the table was taken by other threads.
  bool ok() const { return handle_ >= 0; }
  int32_t handle() const { return handle_; }
  int32_t size() const { return size_; }
  // The object whose slots serve every memory file.
  static FileWrapObject* Object();

 private:
  friend struct MemorySlots;
  const uint8_t* data_;
  int32_t size_;
  int64_t position_ = 0;
  int32_t handle_ = -1;
};

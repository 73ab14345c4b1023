// Fixtures of the model tests: a PE image model over a built file, and an
// in-memory file-wrap object that counts reads and fails on request.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pemodel/pe_image.h"
#include "platform/zazavoz/zazavoz_test.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "tests/support/pe_builder.h"

namespace vxtest {

// A FileWrapObject over bytes in memory. Handles index a process-wide table;
// every slot the model calls is counted, and a read or seek can be made to
// fail or fall short.
class MemoryFile {
 public:
  explicit MemoryFile(Bytes bytes) : bytes_(std::move(bytes)) {
    std::memset(&object_, 0, sizeof object_);
    object_.Seek = &SeekSlot;
    object_.Read = &ReadSlot;
    object_.Tell = &TellSlot;
    object_.Length = &LengthSlot;
    handle_ = static_cast<int32_t>(Table().size());
    Table().push_back(this);
  }
  ~MemoryFile() { Table()[static_cast<size_t>(handle_)] = nullptr; }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  FileWrapObject* object() { return &object_; }
  int32_t handle() const { return handle_; }
  int32_t size() const { return static_cast<int32_t>(bytes_.size()); }
  Bytes& bytes() { return bytes_; }

  int reads = 0;
  int seeks = 0;
  // Reads that start at this position answer -1 while failReads > 0.
  int32_t failReadAt = -1;
  int failReads = 0;
  // Reads deliver at most this many bytes (-1: no limit).
  int32_t readLimit = -1;
  // A seek to this position answers another one.
  int32_t missSeekAt = -1;

 private:
  static std::vector<MemoryFile*>& Table() {
    static std::vector<MemoryFile*> table;
    return table;
  }
  static MemoryFile* Of(int32_t handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= Table().size()) return nullptr;
    return Table()[static_cast<size_t>(handle)];
  }
  static int32_t SeekSlot(int32_t handle, int32_t offset, int32_t origin) {
    MemoryFile* f = Of(handle);
    if (!f) return -1;
    ++f->seeks;
    int64_t to = origin == kSeekEnd ? f->size() + int64_t{offset} : offset;
    if (to < 0) return -1;
    if (static_cast<int32_t>(to) == f->missSeekAt) return static_cast<int32_t>(to) + 1;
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
    int64_t available = f->size() - f->position_;
    if (available < 0) available = 0;
    int64_t n = count < available ? count : available;
    if (f->readLimit >= 0 && n > f->readLimit) n = f->readLimit;
    if (n > 0) std::memcpy(buffer, f->bytes_.data() + f->position_, static_cast<size_t>(n));
    f->position_ += n;
    return static_cast<int32_t>(n);
  }
  static int32_t TellSlot(int32_t handle) {
    MemoryFile* f = Of(handle);
    return f ? static_cast<int32_t>(f->position_) : -1;
  }
  static int32_t LengthSlot(int32_t handle) {
    MemoryFile* f = Of(handle);
    return f ? f->size() : -1;
  }

  FileWrapObject object_;
  Bytes bytes_;
  int32_t handle_ = -1;
  int64_t position_ = 0;
};

// A PeImage with its BlockCache over an in-memory file, built as the cleaning
// routine builds its own (block size 4096, 10 buckets). Released at scope
// end, where every block the model took must be back.
class Model {
 public:
  explicit Model(Bytes bytes, int32_t width = 1)
      : file(std::move(bytes)), liveAtStart_(ZvTestLiveAllocations()) {
    image = std::make_unique<PeImage>();
    EXPECT_EQ(InitBlockCache(&cache, file.object(), file.handle(), file.size(), 4096, 10), 1);
    EXPECT_EQ(InitPeImage(image.get(), file.object(), file.handle(), file.size(), &cache, width), 1);
  }
  explicit Model(PeBuilder& builder, int32_t width = 1) : Model(builder.Build(), width) {}
  ~Model() {
    ReleasePeImage(image.get());
    ReleaseBlockCache(&cache);
    EXPECT_EQ(ZvTestLiveAllocations(), liveAtStart_) << "the model leaked blocks";
  }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  PeImage* operator->() { return image.get(); }
  PeImage* get() { return image.get(); }

  MemoryFile file;
  BlockCache cache{};
  std::unique_ptr<PeImage> image;

 private:
  int32_t liveAtStart_;
};

// The file offset a builder's section gives an RVA in it.
inline int32_t OffsetIn(const SectionDef& s, uint32_t rva) {
  return static_cast<int32_t>(rva - s.outVirtualAddress + s.outPointerToRawData);
}

}  // namespace vxtest

// Fixtures of the model tests: a PE image model over a built file, served
// from memory by a MemoryFile, which counts reads and fails on request.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pemodel/pe_model.h"
#include "platform/zazavoz/zazavoz_test.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "tests/support/memory_file.h"
#include "tests/support/pe_builder.h"

namespace vxtest {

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

// The block cache: what a read copies and answers, how many file reads it
// costs, and that every node goes back to PlatformLib.
#include "pemodel/block_cache.h"

#include <gtest/gtest.h>

#include "frame/platform.h"
#include "tests/pemodel/model_fixture.h"

namespace vxtest {
namespace {

// Bytes that differ at every offset of interest.
Bytes Pattern(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 131 + (i >> 8)) & 0xFF);
  return b;
}

class Cache {
 public:
  explicit Cache(size_t size, int32_t blockSize = 4096, uint32_t buckets = 10)
      : file(Pattern(size)), live_(ZvTestLiveAllocations()) {
    EXPECT_EQ(InitBlockCache(&cache, file.object(), file.handle(), file.size(), blockSize, buckets),
              1);
  }
  ~Cache() {
    EXPECT_EQ(ReleaseBlockCache(&cache), 1);
    EXPECT_EQ(cache.buckets, nullptr);
    EXPECT_EQ(cache.handle, -1);
    EXPECT_EQ(ZvTestLiveAllocations(), live_);
  }
  MemoryFile file;
  BlockCache cache{};

 private:
  int32_t live_;
};

struct ReadCase {
  const char* what;
  size_t fileSize;
  int32_t offset;
  uint32_t length;
  int32_t answer;  // also the number of bytes that must equal the file's
  int fileReads;
};

class ReadCachedTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadCachedTest, CopiesAndAnswersAsTheBlocksAllow) {
  const ReadCase& c = GetParam();
  Cache t(c.fileSize);
  Bytes out(c.length + 16, 0xEE);
  EXPECT_EQ(ReadCached(&t.cache, c.offset, out.data(), c.length), c.answer);
  EXPECT_EQ(t.file.reads, c.fileReads);
  for (int32_t i = 0; i < c.answer; ++i) {
    ASSERT_EQ(out[i], t.file.bytes()[c.offset + i]) << "byte " << i;
  }
  // Nothing is written behind what was copied.
  for (size_t i = c.answer > 0 ? c.answer : 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCachedTest,
    testing::Values(
        ReadCase{"two blocks: 4 bytes of block 0, 4 of block 1", 10000, 4092, 8, 8, 2},
        ReadCase{"a whole block from its start", 10000, 4096, 4096, 4096, 1},
        ReadCase{"a block-sized read across two blocks", 10000, 100, 4096, 4096, 2},
        ReadCase{"64 bytes 10 before the end, in a partial last block", 10000, 9990, 64, 10, 1},
        ReadCase{"the last block runs past the end of a file of whole blocks", 8192, 8190, 8, 2,
                 1},
        ReadCase{"offset equal to the file size", 10000, 10000, 8, -1, 0},
        ReadCase{"negative offset", 10000, -1, 8, -1, 0},
        ReadCase{"length 0", 10000, 5, 0, -1, 0},
        ReadCase{"4097 bytes bypass the cache", 10000, 3, 4097, 4097, 1},
        ReadCase{"a bypassing read answers the read's own count", 5000, 2000, 4097, 3000, 1}),
    [](const testing::TestParamInfo<ReadCase>& info) { return "case" + std::to_string(info.index); });

TEST(BlockCache, ReadingTheSameHeaderTwiceReadsTheFileOnce) {
  // Over the real file SDK, counting its slot calls.
  WrappedFile f(Pattern(3000));
  BlockCache cache{};
  ASSERT_EQ(InitBlockCache(&cache, f.object, f.handle, f.size, 4096, 10), 1);
  ZazavozTestResetCounters();
  uint8_t a[20], b[20];
  ASSERT_EQ(ReadCached(&cache, 0x84, a, 20), 20);
  ASSERT_EQ(ReadCached(&cache, 0x84, b, 20), 20);
  ASSERT_EQ(ReadCached(&cache, 0x98, b, 20), 20);  // the same block, further on
  ZazavozCounters counters;
  ZazavozTestCounters(&counters);
  EXPECT_EQ(counters.readCalls, 1u);
  EXPECT_EQ(std::memcmp(a, Pattern(3000).data() + 0x84, 20), 0);
  ReleaseBlockCache(&cache);
}

TEST(BlockCache, ManyBlocksInOneBucketAreAllKept) {
  Cache t(5 * 512, 512, 1);
  uint8_t byte;
  for (int32_t k = 0; k < 5; ++k) ASSERT_EQ(ReadCached(&t.cache, k * 512 + 7, &byte, 1), 1);
  for (int32_t k = 4; k >= 0; --k) {
    ASSERT_EQ(ReadCached(&t.cache, k * 512 + 9, &byte, 1), 1);
    EXPECT_EQ(byte, t.file.bytes()[k * 512 + 9]);
  }
  EXPECT_EQ(t.file.reads, 5);
}

TEST(BlockCache, AFailedBlockIsNotRememberedAndIsReadAgain) {
  Cache t(10000);
  uint8_t out[8];
  t.file.failReadAt = 4096;
  t.file.failReads = 1;
  // The first block is copied, the second fails: the answer is -1.
  EXPECT_EQ(ReadCached(&t.cache, 4092, out, 8), -1);
  EXPECT_EQ(ReadCached(&t.cache, 4092, out, 8), 8);
  EXPECT_EQ(std::memcmp(out, t.file.bytes().data() + 4092, 8), 0);
  EXPECT_EQ(t.file.reads, 3);  // block 0 once, block 1 twice
}

TEST(BlockCache, ShortBlockInsideTheFileAndMissedSeekFail) {
  Cache t(10000);
  uint8_t out[8];
  t.file.readLimit = 100;  // a block inside the file comes back short
  EXPECT_EQ(ReadCached(&t.cache, 0, out, 8), -1);
  t.file.readLimit = -1;
  t.file.missSeekAt = 4096;
  EXPECT_EQ(ReadCached(&t.cache, 5000, out, 8), -1);
  Bytes big(5000);
  t.file.missSeekAt = 10;
  EXPECT_EQ(ReadCached(&t.cache, 10, big.data(), 4097), -1);  // bypass: the seek must land
  t.file.missSeekAt = -1;
  EXPECT_EQ(ReadCached(&t.cache, 5000, out, 8), 8);
}

TEST(BlockCache, InitRefusesWhatItCannotServe) {
  MemoryFile file(Pattern(100));
  BlockCache cache;
  const int32_t live = ZvTestLiveAllocations();
  struct {
    FileWrapObject* object;
    int32_t handle, size, blockSize;
    uint32_t buckets;
  } cases[] = {
      {nullptr, file.handle(), 100, 4096, 10},
      {file.object(), -1, 100, 4096, 10},
      {file.object(), file.handle(), -1, 4096, 10},
      {file.object(), file.handle(), 100, 0, 10},     // would divide by zero
      {file.object(), file.handle(), 100, 4097, 10},  // larger than a node
      {file.object(), file.handle(), 100, 4096, 0},   // no bucket to hash into
  };
  for (const auto& c : cases) {
    std::memset(&cache, 0x5A, sizeof cache);
    EXPECT_EQ(InitBlockCache(&cache, c.object, c.handle, c.size, c.blockSize, c.buckets), 0);
    EXPECT_EQ(cache.buckets, nullptr);
    EXPECT_EQ(cache.handle, -1);
    EXPECT_EQ(cache.fileSize, -1);
    uint8_t byte;
    EXPECT_EQ(ReadCached(&cache, 0, &byte, 1), -1);
  }
  ZvTestFailAllocation(1);
  EXPECT_EQ(InitBlockCache(&cache, file.object(), file.handle(), 100, 4096, 10), 0);
  ZvTestFailAllocation(0);
  EXPECT_EQ(cache.buckets, nullptr);
  EXPECT_EQ(ZvTestLiveAllocations(), live);
}

TEST(BlockCache, FailedNodeAllocationFailsTheReadAndLeaksNothing) {
  Cache t(10000);
  uint8_t out[8];
  ZvTestFailAllocation(1);
  EXPECT_EQ(ReadCached(&t.cache, 0, out, 8), -1);
  ZvTestFailAllocation(2);  // block 0 comes, block 1 cannot
  EXPECT_EQ(ReadCached(&t.cache, 4092, out, 8), -1);
  ZvTestFailAllocation(0);
  EXPECT_EQ(ReadCached(&t.cache, 4092, out, 8), 8);
}

TEST(BlockCache, EngineBuiltCacheIsCheckedBeforeUse) {
  MemoryFile file(Pattern(10000));
  BlockBucket buckets[4] = {};
  BlockCache cache{file.object(), file.handle(), file.size(), 8192, 4, buckets};
  uint8_t out[8];
  // A block size larger than a node can hold is refused, not overflowed.
  EXPECT_EQ(ReadCached(&cache, 0, out, 8), -1);
  EXPECT_EQ(file.reads, 0);
  cache.blockSize = 4096;
  cache.bucketCount = 0;
  EXPECT_EQ(ReadCached(&cache, 0, out, 8), -1);
  // A bucket with a first node but no last node is inconsistent: a new node
  // cannot be appended.
  cache.bucketCount = 4;
  auto* node = static_cast<BlockNode*>(PlatAllocZeroed(1, sizeof(BlockNode)));
  node->start = 4 * 4096;  // block 4: bucket 0, not the block asked for
  node->length = 4096;
  buckets[0].first = node;
  EXPECT_EQ(ReadCached(&cache, 0, out, 8), -1);
  buckets[0].last = node;
  EXPECT_EQ(ReadCached(&cache, 0, out, 8), 8);
  EXPECT_EQ(buckets[0].first->next, buckets[0].last);
  // The engine's cache is released with PlatformLib's free, nodes included.
  const int32_t live = ZvTestLiveAllocations();
  cache.buckets = static_cast<BlockBucket*>(PlatAllocZeroed(4, sizeof(BlockBucket)));
  std::memcpy(cache.buckets, buckets, sizeof buckets);
  EXPECT_EQ(ReleaseBlockCache(&cache), 1);
  EXPECT_EQ(ZvTestLiveAllocations(), live - 2);
}

}  // namespace
}  // namespace vxtest

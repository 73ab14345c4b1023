#include "pemodel/block_cache.h"

#include <bit>
#include <cstring>

#include "frame/platform.h"

namespace {

void ResetBlockCache(BlockCache* cache) {
  cache->fileObject = nullptr;
  cache->handle = -1;
  cache->fileSize = -1;
  cache->buckets = nullptr;
}

// The cache's own fields as the engine may have set them: a block size the
// nodes cannot hold or an empty bucket table makes the cache unusable rather
// than overflow a node or divide by zero.
bool Usable(const BlockCache* cache) {
  return cache->buckets != nullptr && cache->fileObject != nullptr && cache->blockSize > 0 &&
         cache->blockSize <= kMaxBlockSize && cache->bucketCount != 0;
}

// Finds block `start` in its bucket, or reads it from the file and appends it.
BlockNode* GetBlock(BlockCache* cache, BlockBucket* bucket, int32_t start) {
  for (BlockNode* node = bucket->first; node; node = node->next) {
    if (node->start == start) return node;
  }
  auto* node = static_cast<BlockNode*>(PlatAlloc(sizeof(BlockNode)));
  if (!node) return nullptr;
  std::memset(node, 0, sizeof *node);
  node->start = start;

  FileWrapObject* files = cache->fileObject;
  if (files->Seek(cache->handle, start, kSeekStart) != start) {
    PlatFree(node);
    return nullptr;
  }
  int32_t got = files->Read(cache->handle, node->data, cache->blockSize);
  // A short block is accepted only where the file ends inside it. start is
  // below the file size, so the sum cannot wrap in 32 unsigned bits.
  bool runsPastEnd = static_cast<uint32_t>(cache->fileSize) <
                     static_cast<uint32_t>(start) + static_cast<uint32_t>(cache->blockSize);
  if (got < 0 || got > cache->blockSize || (got != cache->blockSize && !runsPastEnd)) {
    PlatFree(node);
    return nullptr;
  }
  node->length = got;

  if (!bucket->first) {
    bucket->first = node;
    bucket->last = node;
  } else if (!bucket->last) {
    PlatFree(node);  // inconsistent bucket
    return nullptr;
  } else {
    bucket->last->next = node;
    bucket->last = node;
  }
  return node;
}

// The valid bytes of a node; a node that the engine filled is trusted only up
// to the size of its data array.
uint32_t NodeLength(const BlockNode* node) {
  if (node->length < 0) return 0;
  return node->length > kMaxBlockSize ? kMaxBlockSize : static_cast<uint32_t>(node->length);
}

// Block k lives in bucket k mod the bucket count; the blocks a scan reads most
// (the headers') have numbers below it, which need no division.
BlockNode* GetBlockNumber(BlockCache* cache, uint32_t k) {
  uint32_t start = k * static_cast<uint32_t>(cache->blockSize);
  uint32_t bucket = k < cache->bucketCount ? k : k % cache->bucketCount;
  return GetBlock(cache, &cache->buckets[bucket], static_cast<int32_t>(start));
}

// offset / blockSize, by a shift for the usual power-of-two block sizes.
uint32_t BlockNumberOf(uint32_t offset, uint32_t blockSize) {
  if ((blockSize & (blockSize - 1)) == 0) return offset >> std::countr_zero(blockSize);
  return offset / blockSize;
}

}  // namespace

int32_t InitBlockCache(BlockCache* cache, FileWrapObject* fileObject, int32_t handle,
                       int32_t fileSize, int32_t blockSize, uint32_t bucketCount) {
  if (!cache) return 0;
  ResetBlockCache(cache);
  if (!fileObject || handle < 0 || fileSize < 0) return 0;
  if (blockSize <= 0 || blockSize > kMaxBlockSize || bucketCount == 0) return 0;
  auto* buckets = static_cast<BlockBucket*>(PlatAllocZeroed(bucketCount, sizeof(BlockBucket)));
  if (!buckets) return 0;
  cache->fileObject = fileObject;
  cache->handle = handle;
  cache->fileSize = fileSize;
  cache->blockSize = blockSize;
  cache->bucketCount = bucketCount;
  cache->buckets = buckets;
  return 1;
}

int32_t ReadCached(BlockCache* cache, int32_t offset, void* destination, uint32_t length) {
  if (!cache || !Usable(cache) || !destination || offset < 0 || offset >= cache->fileSize ||
      length == 0) {
    return -1;
  }
  const uint32_t blockSize = static_cast<uint32_t>(cache->blockSize);
  if (length > blockSize) {
    FileWrapObject* files = cache->fileObject;
    if (files->Seek(cache->handle, offset, kSeekStart) != offset) return -1;
    return files->Read(cache->handle, destination, static_cast<int32_t>(length));
  }

  // offset < fileSize <= INT32_MAX and length <= 4096: no sum below wraps.
  const uint32_t position = static_cast<uint32_t>(offset);
  const uint32_t k = BlockNumberOf(position, blockSize);
  BlockNode* first = GetBlockNumber(cache, k);
  if (!first) return -1;
  const uint32_t end = static_cast<uint32_t>(first->start) + NodeLength(first);
  if (position >= end) return 0;
  auto* out = static_cast<uint8_t*>(destination);
  uint32_t n = end - position;
  if (n > length) n = length;
  std::memcpy(out, first->data + (position - static_cast<uint32_t>(first->start)), n);

  const uint32_t next = k * blockSize + blockSize;
  if (next < static_cast<uint32_t>(cache->fileSize) && next < position + length) {
    BlockNode* second = GetBlockNumber(cache, BlockNumberOf(position + length, blockSize));
    if (!second) return -1;
    uint32_t more = length - n;
    if (more > NodeLength(second)) more = NodeLength(second);
    std::memcpy(out + n, second->data, more);
    return static_cast<int32_t>(n + more);
  }
  return static_cast<int32_t>(n);
}

int32_t ReleaseBlockCache(BlockCache* cache) {
  if (!cache) return 1;
  if (cache->buckets) {
    for (uint32_t b = 0; b < cache->bucketCount; ++b) {
      BlockNode* node = cache->buckets[b].first;
      while (node) {
        BlockNode* next = node->next;
        PlatFree(node);
        node = next;
      }
    }
    PlatFree(cache->buckets);
  }
  ResetBlockCache(cache);
  return 1;
}

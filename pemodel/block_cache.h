// A block cache over one open file: small reads of the same few kilobytes
// (headers, tables, directories) are served from whole blocks kept in a small
// hash table of linked lists. A request larger than one block goes straight to
// the file. The cache never writes the file and never evicts a block.
//
// The layout is shared with the engine: a PeImage that the engine hands to a
// record check points to a BlockCache that the engine built, and ReadCached
// fills it in place with nodes from PlatformLib.
#pragma once

#include <cstdint>

#include "frame/file_wrap.h"

// The largest block a node can hold. BlockNode, BlockBucket and BlockCache
// are the interface's (include/voridev1.h).
inline constexpr int32_t kMaxBlockSize = VORIDEV1_MAX_BLOCK_SIZE;

// Resets the cache, stores the arguments and takes a zero-filled bucket array.
// 0 when the file object is null, the handle or the size is negative, the
// block size is not 1 ... kMaxBlockSize, the bucket count is 0, or the bucket
// array cannot be allocated (the cache is then left reset).
[[nodiscard]] int32_t InitBlockCache(BlockCache* cache, FileWrapObject* fileObject, int32_t handle,
                                     int32_t fileSize, int32_t blockSize, uint32_t bucketCount);

// Copies bytes of the file at offset into destination. Answers the count
// copied; 0 when the offset lies beyond the bytes its block holds; -1 when the
// cache is not usable, the destination is null, the offset is negative or not
// below the file size, the length is 0, or a block cannot be read. A length
// above the block size bypasses the cache and answers the read's own count.
[[nodiscard]] int32_t ReadCached(BlockCache* cache, int32_t offset, void* destination,
                                 uint32_t length);

// Frees every node and the bucket array, then resets the cache. Always 1.
int32_t ReleaseBlockCache(BlockCache* cache);

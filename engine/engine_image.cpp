/*
 * Builds a block cache and a PE image over a file that is already open, then reads the optional
 * header's Magic through them to choose the width. The image points at the cache beside it, so the
 * two live and end together.
 */
#include "engine/engine_image.h"

#include <cstring>

#include "frame/le.h"
#include "frame/platform.h"
#include "pemodel/pe_model.h"

EngineImage::EngineImage(FileWrapObject* files, int32_t handle, int32_t size) {
  cache_.fileObject = files;
  cache_.handle = handle;
  cache_.fileSize = size;
  cache_.blockSize = kEngineBlockSize;
  cache_.bucketCount = kEngineBucketCount;
  cache_.buckets =
      static_cast<BlockBucket*>(PlatAllocZeroed(kEngineBucketCount, sizeof(BlockBucket)));

  std::memset(&image_, 0, sizeof image_);
  image_.fileObject = files;
  image_.handle = handle;
  image_.fileSize = size;
  image_.cache = &cache_;
  image_.width = 1;
  image_.dosHeaderOffset = -1;
  image_.ntHeadersOffset = -1;
  image_.fileHeaderOffset = -1;
  image_.optionalHeaderOffset = -1;
  image_.sectionTableOffset = -1;
  for (int32_t& role : image_.sectionRoles) role = -1;
  image_.directoryTableOffset = -1;
  image_.entryPointOffset = -1;
  image_.clrHeaderOffset = -1;
  image_.metadataRootOffset = -1;
  // Returns before anything reads through missing buckets or a bad handle; ready_ stays false and
  // the width 1.
  if (!cache_.buckets || !files || handle < 0 || size < 0) return;
  ready_ = true;

  // The Magic is read through the cache, which the image then reuses; the
  // pieces computed so far (the header offsets) do not depend on the width.
  const int32_t offset = ImageOptionalHeaderOffset(&image_);
  uint8_t magic[2] = {0, 0};
  // A missing optional header or a short read leaves the width at 1.
  if (offset >= 0 && ReadCached(&cache_, offset, magic, 2) == 2 &&
      LoadU16(magic) == VORIDEV1_MAGIC_PE32_PLUS)
    width_ = 2;
  image_.width = width_;
}

// The image goes first, as it still refers to the cache.
EngineImage::~EngineImage() {
  (void)ReleasePeImage(&image_);
  (void)ReleaseBlockCache(&cache_);
}

// The engine's own model of one open file: a BlockCache and a PeImage that
// the tool builds field by field at their reset values, as an engine builds
// the objects it hands to record checks, so the shared layouts are exercised.
// The width is the engine's choice: PE32+ when the optional header's Magic
// says so, PE32 otherwise.
#pragma once

#include <cstdint>

#include "frame/file_wrap.h"
#include "pemodel/pe_image.h"

// Block cache geometry the engine uses for its images.
inline constexpr int32_t kEngineBlockSize = 4096;
inline constexpr uint32_t kEngineBucketCount = 10;

class EngineImage {
 public:
  // The handle stays the caller's; it must outlive this object.
  EngineImage(FileWrapObject* files, int32_t handle, int32_t size);
  ~EngineImage();
  EngineImage(const EngineImage&) = delete;
  EngineImage& operator=(const EngineImage&) = delete;

  // False when the bucket array could not be had; nothing else is usable then.
  bool ready() const { return ready_; }
  // 1 (PE32) or 2 (PE32+).
  int32_t width() const { return width_; }
  PeImage* image() { return &image_; }
  BlockCache* cache() { return &cache_; }

 private:
  BlockCache cache_{};
  PeImage image_{};
  bool ready_ = false;
  int32_t width_ = 1;
};

// What a structural detector reports to the engine: three words.
#pragma once

#include <cstddef>
#include <cstdint>

struct DetectionResult {
  uint32_t id;      // detection id of the embedded content
  uint32_t offset;  // file offset at which it starts
  uint32_t length;  // bytes the engine is to take from there
};
static_assert(sizeof(DetectionResult) == 12);
static_assert(offsetof(DetectionResult, offset) == 4 && offsetof(DetectionResult, length) == 8);

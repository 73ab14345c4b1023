// The last test of the encoded-block check: a block of the file, decoded by
// adding a product of factors to every doubleword, must start with a
// position-finding call and hold one of the known decoder loops.
#pragma once

#include <cstdint>

#include "frame/file_wrap.h"

struct DecodeRequest {
  uint32_t rva;
  uint32_t size;          // bytes of the block; the check asks for 2048
  uint32_t firstFactor;
  uint32_t secondFactor;
  uint32_t thirdFactor;   // the check passes 1
};
static_assert(sizeof(DecodeRequest) == 20);

// 1 when the decoded block carries the call and a fingerprint; 0 otherwise,
// and when the request is null, its size leaves no room in the 4096-byte
// buffer or fewer than size bytes arrive.
[[nodiscard]] int32_t DecodedBlockTest(FileWrapObject* object, int32_t handle, int32_t fileSize,
                                       const DecodeRequest* request);

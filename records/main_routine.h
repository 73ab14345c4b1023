// The search for a file's own main routine behind its start-up code: the
// entry bytes are classified by the start-up code they hold (three shapes,
// one of them a call and a jump whose target holds the real start-up code),
// and the call to the main routine is found by the call patterns of that
// shape. The shapes and the patterns are rows of byte patterns
// (records/byte_pattern.h) evaluated by one matcher.
#pragma once

#include <cstdint>

#include "frame/file_wrap.h"

struct PeImage;

// Answers 1 and writes the main routine's file offset to *mainOffset and its
// RVA to *mainRva (when mainRva is not null); 0 when the start-up code is
// none of the known shapes, no call pattern matches or the target lies
// outside the entry section's raw data. Fails at once when mainOffset is
// null. Entry bytes come from the image; other windows are read with ReadAt
// over the file object.
[[nodiscard]] int32_t FindMainRoutine(PeImage* image, FileWrapObject* object, int32_t handle,
                                      int32_t fileSize, uint32_t* mainRva, int32_t* mainOffset);

// The real-type dispatch behind GetRealTypeByContents(New).
#pragma once

#include <cstdint>

#include "detectors/detection_result.h"
#include "frame/file_wrap.h"

// 1 when a structural detector recognised the file and filled result, else 0.
int32_t DetectRealType(FileWrapObject* object, int32_t handle, uint32_t fileSize,
                       DetectionResult* result);

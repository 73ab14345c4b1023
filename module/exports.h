// The six exports of the module, as an engine sees them. All take and return
// 32-bit values with the C calling convention.
#pragma once

#include <cstddef>
#include <cstdint>

#include "detectors/detection_result.h"
#include "frame/file_wrap.h"

struct DetectionRecord;

extern "C" {
typedef int32_t (*LibInitFn)(void);
typedef int32_t (*LibDeinitFn)(void);
typedef int32_t (*HeurGetDetectionInfoFn)(DetectionRecord*** table, uint32_t* count);
typedef int32_t (*GetRealTypeByContentsFn)(uint32_t reserved1, int32_t handle, uint32_t reserved3,
                                           uint32_t fileSize, uint32_t reserved5,
                                           DetectionResult* result);
typedef int32_t (*GetRealTypeByContentsNewFn)(uint32_t reserved1, int32_t handle,
                                              uint32_t reserved3, uint32_t fileSize,
                                              uint32_t reserved5, FileWrapObject* object,
                                              DetectionResult* result);
typedef int32_t (*HeurCleanFn)(const char* path, uint32_t reserved2, uint32_t reserved3,
                               uint32_t reserved4, uint32_t detectionId, uint32_t passOn6,
                               uint32_t action, int32_t* resultCode, uint32_t passOn9);
}

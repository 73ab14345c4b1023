// Placeholder until the detector table lands: nothing is recognised.
#include "detectors/dispatch.h"

int32_t DetectRealType(FileWrapObject* object, int32_t, uint32_t, DetectionResult* result) {
  if (!object || !result) return 0;
  return 0;
}

// The six exports. They check their pointer arguments and hand over; the
// reserved arguments are the caller's business and are not read.
#include "module/exports.h"

#include "clean/clean_dispatch.h"
#include "detectors/dispatch.h"
#include "module/lifecycle.h"
#include "frame/module_state.h"
#include "frame/observer.h"
#include "records/record_table.h"

// Forwards each C-linkage call to the module's internals and turns a missing pointer into a 0
// return. LibInit has to succeed first, because start-up prepares the detection records and
// publishes the file-wrap object that GetRealTypeByContents borrows. The last LibDeinit withdraws
// that object again.
#define VX_EXPORT extern "C" __attribute__((visibility("default")))

// Returns the user count, so a first call gives 1 and a nested second gives 2; 0 means start-up
// failed.
VX_EXPORT int32_t LibInit(void) { return LibInitImpl(); }

// Returns the users left: after two LibInit calls, 1 and then 0. An unmatched call also returns 0.
VX_EXPORT int32_t LibDeinit(void) { return LibDeinitImpl(); }

VX_EXPORT int32_t HeurGetDetectionInfo(DetectionRecord*** table, uint32_t* count) {
  if (!table || !count) return 0;
  *table = DetectionRecordArray();
  *count = DetectionRecordCount();
  return 1;
}

VX_EXPORT int32_t GetRealTypeByContents(uint32_t, int32_t handle, uint32_t, uint32_t fileSize,
                                        uint32_t, DetectionResult* result) {
  // Null before start-up and after the last LibDeinit, hence the check below.
  FileWrapObject* own = OwnFileWrapObject();
  if (!result || !own) return 0;
  return DetectRealType(own, handle, fileSize, result) == 1 ? 1 : 0;
}

VX_EXPORT int32_t GetRealTypeByContentsNew(uint32_t, int32_t handle, uint32_t, uint32_t fileSize,
                                           uint32_t, FileWrapObject* object,
                                           DetectionResult* result) {
  if (!result || !object) return 0;
  // Any detector result other than 1 reaches the caller as 0.
  return DetectRealType(object, handle, fileSize, result) == 1 ? 1 : 0;
}

VX_EXPORT int32_t HeurClean(const char* path, uint32_t reserved2, uint32_t reserved3,
                            uint32_t reserved4, uint32_t detectionId, uint32_t passOn6,
                            uint32_t action, int32_t* resultCode, uint32_t passOn9) {
  if (!path || !resultCode) return 0;
  // Unlike the detection exports, this passes the dispatcher's return value through unchanged.
  return HeurCleanDispatch(path, reserved2, reserved3, reserved4, detectionId, passOn6, action,
                           resultCode, passOn9);
}

// The diagnostic extension beside the six: the calling thread's observer of
// the decisions below (include/voridev1.h).
VX_EXPORT int32_t SetVerdictObserver(const VerdictObserver* observer) {
  SetCurrentObserver(observer);
  return 1;
}

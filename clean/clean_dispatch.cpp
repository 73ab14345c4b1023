// The heuristic cleaning dispatcher: repairs 7422 in place, deletes the file
// of 10112, has no cleaning for 7463, and reports the outcome as a return
// value and a result code. Every file operation goes through the module's own
// file-wrap object.
#include "clean/clean_dispatch.h"

#include "clean/repair_7422.h"
#include "frame/module_state.h"
#include "frame/platform.h"

namespace {

constexpr uint32_t kIdRepair = 7422;
constexpr uint32_t kIdNoCleaning = 7463;
constexpr uint32_t kIdDelete = 10112;

constexpr uint32_t kActionClean = 147;
constexpr uint32_t kActionCleanOther = 173;
constexpr uint32_t kActionCleanOrReport = 175;

constexpr int32_t kResultCleaned = 1999;
constexpr int32_t kResultFailed = 1998;
constexpr int32_t kResultNothingCleaned = 2000;
constexpr int32_t kResultCannotOpen = 1800;
constexpr int32_t kResultNone = -1;

constexpr uint32_t kPathCapacity = 1024;
constexpr int32_t kOwnerReadWrite = 0x180;
constexpr int32_t kNoSuchFile = -1;

// Deletes the file, a second time after making it a plain writable file when
// the first attempt left it in place. 1 when it is gone.
int32_t DeleteCleanedFile(FileWrapObject* object, const char* path) {
  char prepared[kPathCapacity] = {};
  if (ZvPathForDeletion(prepared, kPathCapacity, path)) object->Delete(prepared);
  if (object->Exists(path, 0) == kNoSuchFile) return 1;
  TzSetFileAttributes(path, kAttributePlainFile);
  object->SetPermissions(path, kOwnerReadWrite);
  return object->Delete(path) == 1 ? 1 : 0;
}

}  // namespace

int32_t HeurCleanDispatch(const char* path, uint32_t, uint32_t, uint32_t, uint32_t detectionId,
                          uint32_t, uint32_t action, int32_t* resultCode, uint32_t) {
  if (!path || !resultCode) return 0;
  if (action != kActionClean && action != kActionCleanOther && action != kActionCleanOrReport)
    return 0;
  FileWrapObject* object = OwnFileWrapObject();
  *resultCode = kResultNone;
  const int32_t handle = object ? object->Open(path, kOpenReadWrite, 0) : -1;
  if (handle == -1) {
    *resultCode = kResultCannotOpen;
    return 0;
  }

  bool open = true;
  bool recognised = true;
  int32_t cleaned = 0;
  switch (detectionId) {
    case kIdRepair:
      cleaned = RepairInfector7422(handle, object);
      break;
    case kIdNoCleaning:
      object->Close(handle);
      open = false;
      break;
    case kIdDelete:
      object->Close(handle);
      if (!DeleteCleanedFile(object, path)) return 0;  // the result code stays -1
      cleaned = 1;
      open = false;
      break;
    default:
      recognised = false;
      break;
  }
  if (open) object->Close(handle);

  if (!cleaned && action == kActionCleanOrReport) {
    *resultCode = kResultNothingCleaned;
    return 1;
  }
  if (cleaned) {
    *resultCode = kResultCleaned;
    return 1;
  }
  if (!recognised) return 0;
  *resultCode = kResultFailed;
  return 1;
}

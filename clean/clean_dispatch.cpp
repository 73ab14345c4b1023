// The heuristic cleaning dispatcher: repairs 7422 in place, deletes the file
// of 10112, has no cleaning for 7463, and reports the outcome as a return
// value and a result code. Every file operation goes through the module's own
// file-wrap object. The ids, actions and result codes are the binary
// interface's (include/voridev1.h).
#include "clean/clean_dispatch.h"

#include "clean/repair_7422.h"
#include "frame/module_state.h"
#include "frame/platform.h"

namespace {

constexpr uint32_t kPathCapacity = 1024;
constexpr int32_t kOwnerReadWrite = 0x180;

// Deletes the file, a second time after making it a plain writable file when
// the first attempt left it in place. 1 when it is gone.
int32_t DeleteCleanedFile(FileWrapObject* object, const char* path) {
  char prepared[kPathCapacity] = {};
  if (ZvPathForDeletion(prepared, kPathCapacity, path)) object->Delete(prepared);
  if (object->Exists(path, 0) == VORIDEV1_NO_SUCH_FILE) return 1;
  TzSetFileAttributes(path, kAttributePlainFile);
  object->SetPermissions(path, kOwnerReadWrite);
  return object->Delete(path) == 1 ? 1 : 0;
}

}  // namespace

int32_t HeurCleanDispatch(const char* path, uint32_t, uint32_t, uint32_t, uint32_t detectionId,
                          uint32_t, uint32_t action, int32_t* resultCode, uint32_t) {
  if (!path || !resultCode) return 0;
  if (action != VORIDEV1_ACTION_CLEAN && action != VORIDEV1_ACTION_CLEAN_OTHER &&
      action != VORIDEV1_ACTION_CLEAN_OR_REPORT)
    return 0;
  FileWrapObject* object = OwnFileWrapObject();
  *resultCode = VORIDEV1_RESULT_NONE;
  const int32_t handle = object ? object->Open(path, kOpenReadWrite, 0) : -1;
  if (handle == -1) {
    *resultCode = VORIDEV1_RESULT_CANNOT_OPEN;
    return 0;
  }

  bool open = true;
  bool recognised = true;
  int32_t cleaned = 0;
  switch (detectionId) {
    case VORIDEV1_ID_REPAIRED:
      cleaned = RepairInfector7422(handle, object);
      break;
    case VORIDEV1_ID_NO_CLEANING:
      object->Close(handle);
      open = false;
      break;
    case VORIDEV1_ID_DELETED:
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

  if (!cleaned && action == VORIDEV1_ACTION_CLEAN_OR_REPORT) {
    *resultCode = VORIDEV1_RESULT_NOTHING_CLEANED;
    return 1;
  }
  if (cleaned) {
    *resultCode = VORIDEV1_RESULT_CLEANED;
    return 1;
  }
  if (!recognised) return 0;
  *resultCode = VORIDEV1_RESULT_FAILED;
  return 1;
}

// FileSdkLib's object and its counters, the same on every host (sdk_core.h).
#include "platform/zazavoz/sdk_core.h"

#include <new>

#include "platform/zazavoz/zazavoz.h"

namespace sdk {

Counters gCounters;
std::atomic<int32_t> gOpenHandles{0};

}  // namespace sdk

using sdk::kHostOperations;

extern "C" {

int32_t CreateFileWrapObject(FileWrapObject** out) {
  if (!out || sdk::CreateRefused()) return 0;
  FileWrapObject* object = new (std::nothrow) FileWrapObject;
  if (!object) return 0;
  *object = kHostOperations;
  sdk::CountObjects(1);
  *out = object;
  return 1;
}

// Handles opened through the object stay open: they belong to the process.
void DeleteFileWrapObject(FileWrapObject* object) {
  if (!object) return;
  delete object;
  sdk::CountObjects(-1);
}

}  // extern "C"

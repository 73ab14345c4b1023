// The whole scan of one file as `heurscan scan` makes it, over arbitrary
// bytes: the started module (LibInit once, with DisasmLib and the publisher
// index loaded from the module directory) reports the file's real type
// through GetRealTypeByContentsNew, then every record of the table that
// HeurGetDetectionInfo hands out is evaluated by the host tool's record
// evaluation, checks included, over the engine's BlockCache and PeImage of
// the bytes. The bytes are served from memory. Nothing may stay allocated
// once the file's model is released.
#include <cstdint>
#include <cstdlib>

#include "platform/zezavivo/zezavivo_test.h"
#include "tests/support/loaded_module.h"
#include "tests/support/memory_file.h"
#include "engine/record_eval.h"

namespace {

struct ScannedBytes : vxtest::MemoryFile {
  ScannedBytes() { seekStopsAtEnd = true; }
};

struct StartedModule {
  LoadedModule module;
  DetectionRecord** table = nullptr;
  uint32_t count = 0;
  StartedModule() {
    if (module.libInit() != 1 || !module.heurGetDetectionInfo(&table, &count) || count == 0) {
      std::abort();
    }
  }
};

StartedModule* gModule = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gModule = new StartedModule;  // loaded before fuzzing starts, so its code is covered
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;  // bounded work per input
  static ScannedBytes bytes;
  bytes.Assign(data, size);
  const int32_t live = ZvTestLiveAllocations();

  DetectionResult result{0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
  const int32_t hit = gModule->module.getRealTypeByContentsNew(
      0, bytes.handle(), 0, static_cast<uint32_t>(size), 0, bytes.object(), &result);
  if (hit != 0 && hit != 1) __builtin_trap();
  if (hit == 0 && result.id != 0xA5A5A5A5u) __builtin_trap();  // written only on a hit
  {
    recordeval::ScannedFile file(bytes.object(), bytes.handle(), static_cast<int32_t>(size));
    for (const recordeval::Detection& d :
         recordeval::EvaluateRecords(file, gModule->table, gModule->count)) {
      if (d.verdict != 1) __builtin_trap();  // only confirmed detections are listed
    }
  }
  if (ZvTestLiveAllocations() != live) std::abort();  // the scan kept memory
  return 0;
}

// The 7422 repair over arbitrary files, served from memory with writes and
// truncation: whatever the bytes, the repair may not crash, keep memory, or
// write anywhere but over the file's own bytes (the file never grows). The
// seeds are infected files that pass the analysis, so the mutations reach
// the emulator, the stored position, the write-back and the removal.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clean/repair_7422.h"
#include "frame/module_state.h"
#include "frame/platform.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "tests/support/memory_file.h"

namespace {

struct RepairedBytes : vxtest::MemoryFile {
  RepairedBytes() { writable = true; }
} gFile;

// The decoder comes from the module directory's DisasmLib, as at start-up.
bool LoadDisasm() {
  const char* dir = std::getenv("VX_MODULE_DIR");
  void* module = ZvLoadModule((std::string(dir ? dir : ".") + "/zivirara.dll").c_str());
  void* entry = module ? ZvModuleEntry(module, "GetOffsetsFromBufferExUdi") : nullptr;
  if (!entry) std::abort();  // without the decoder nothing past the analysis is reached
  PublishDisasmEntry(reinterpret_cast<DisasmEntryFn>(entry));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (2u << 20)) return 0;  // bounded work per input
  static bool loaded = LoadDisasm();
  (void)loaded;
  gFile.Assign(data, size);
  const int32_t live = ZvTestLiveAllocations();
  (void)RepairInfector7422(gFile.handle(), gFile.object());
  if (ZvTestLiveAllocations() != live) std::abort();  // the repair kept memory
  if (gFile.writeEnd > static_cast<int64_t>(size)) std::abort();  // wrote past the file's end
  if (gFile.bytes().size() > size) std::abort();
  return 0;
}

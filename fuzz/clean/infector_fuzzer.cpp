// The infector analysis and the restore-routine emulator over any bytes, as
// the repair runs them: the analysis over the engine-style model of the file
// (asked with and without its outputs, which must agree), then the 4096-byte
// window at BlockRva decrypted and emulated over the same file. The emulator
// also runs over the input's own bytes as code, with parameters taken from
// its first bytes, so that it sees arbitrary routines when the analysis
// fails. Nothing may stay allocated once the model is released.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/infector_analysis.h"
#include "clean/restore_emulator.h"
#include "frame/disasm.h"
#include "frame/module_state.h"
#include "peio/read_at.h"
#include "pemodel/block_cache.h"
#include "pemodel/pe_model.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "tests/support/memory_file.h"

namespace {

constexpr uint32_t kWindow = 4096;
constexpr uint32_t kRecords = 256;

struct ScannedBytes : vxtest::MemoryFile {
  ScannedBytes() { seekStopsAtEnd = true; }
} gFile;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Decodes `window` from byte t and emulates it over the file.
void Emulate(uint8_t* window, uint32_t length, uint32_t t, uint32_t dataRva, uint32_t dataVa,
             uint32_t bias, uint32_t key) {
  static InstructionRecord records[kRecords];
  std::memset(records, 0, sizeof records);
  if (t >= length) return;
  const uint32_t n = DisasmDecode(window + t, length - t, records, kRecords);
  if (n > kRecords) std::abort();
  uint32_t count = 0;
  if (EmulateRestoreRoutine(gFile.handle(), gFile.object(), static_cast<uint32_t>(gFile.size()),
                            records, n, window + t, length - t, dataRva, dataVa, bias, key,
                            &count) &&
      (count < 256 || count > 512)) {
    std::abort();  // a count outside the accepted range answered as success
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("VX_MODULE_DIR");
  const std::string path = std::string(dir ? dir : ".") + "/libzivirara.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "cannot load %s\n", path.c_str());
    std::abort();
  }
  PublishDisasmEntry(reinterpret_cast<DisasmEntryFn>(dlsym(lib, "GetOffsetsFromBufferExUdi")));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;  // bounded work per input
  gFile.Assign(data, size);
  const int32_t live = ZvTestLiveAllocations();
  uint32_t v[6] = {};
  int32_t found = 0;
  {
    BlockCache cache{};
    PeImage image{};
    if (InitBlockCache(&cache, gFile.object(), gFile.handle(), gFile.size(), 4096, 10) == 1) {
      if (InitPeImage(&image, gFile.object(), gFile.handle(), gFile.size(), &cache, 1) == 1) {
        found = AnalyseInfectorEntry(&image, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        if (AnalyseInfectorEntry(&image, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) !=
            found) {
          std::abort();  // the outputs changed the answer
        }
        ReleasePeImage(&image);
      }
      ReleaseBlockCache(&cache);
    }
  }
  if (ZvTestLiveAllocations() != live) std::abort();  // the model kept memory

  static uint8_t window[kWindow];
  if (found) {
    const uint32_t blockOffset = v[0], key = v[1], bodyRva = v[2];
    const uint32_t t = blockOffset & 3;
    std::memset(window, 0, sizeof window);
    int32_t got = 0;
    if (ReadAt(gFile.object(), gFile.handle(), gFile.size(),
               static_cast<int32_t>(bodyRva + blockOffset - t), kWindow, kWindow, window, &got, 0) &&
        got == static_cast<int32_t>(kWindow)) {
      for (uint32_t i = 0; i + 4 < kWindow; i += 4) {
        const uint32_t d = Le32(window + i) ^ key;
        std::memcpy(window + i, &d, 4);
      }
      Emulate(window, kWindow, t, v[3], v[4], v[5], key);
    }
  }
  // The input itself as a routine: parameters from its first 16 bytes.
  if (size >= 16) {
    const uint32_t length = size - 16 < kWindow ? static_cast<uint32_t>(size - 16) : kWindow;
    std::memcpy(window, data + 16, length);
    Emulate(window, length, 0, Le32(data), Le32(data + 4), Le32(data + 8), Le32(data + 12));
  }
  return 0;
}

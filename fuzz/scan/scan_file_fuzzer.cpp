// The whole scan of one file as `heurscan scan` makes it, over arbitrary
// bytes, through libheurscan's C interface: the engine opened once on the
// module directory (LibInit, DisasmLib and the publisher index), the bytes
// scanned from memory (hs_scan_mem: the engine's own file-wrap object over
// them, GetRealTypeByContentsNew, every record of the table evaluated over
// the engine's BlockCache and PeImage, checks included), the result read
// through its accessors and written as JSON. Nothing may stay allocated once
// the result is freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "heurscan.h"
#include "platform/zezavivo/zezavivo_test.h"

namespace {

hs_engine* gEngine = nullptr;
hs_scanner* gScanner = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Started before fuzzing starts, so that its code is covered.
  const char* dir = std::getenv("VX_MODULE_DIR");
  if (!dir || hs_engine_open(dir, &gEngine) != HS_OK || hs_scanner_new(gEngine, &gScanner) != HS_OK ||
      hs_engine_record_count(gEngine) == 0)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;  // bounded work per input
  const int32_t live = ZvTestLiveAllocations();
  hs_result* result = nullptr;
  if (hs_scan_mem(gScanner, data, size, &result) != HS_OK || !result) __builtin_trap();
  if (hs_result_size(result) != static_cast<long>(size)) __builtin_trap();
  unsigned int type = 0, offset = 0, length = 0;
  if (hs_result_realtype(result, &type, &offset, &length) &&
      (std::strcmp(hs_realtype_name(type), "unknown") == 0 || offset >= size ||
       (length != 256 && length != 4096)))
    __builtin_trap();  // a hit names a known kind inside the file
  for (unsigned int i = 0; i < hs_result_detection_count(result); ++i) {
    int verdict = 0;
    const char* name = nullptr;
    if (hs_result_detection(result, i, nullptr, &name, nullptr, &verdict) != HS_OK || verdict == 0 ||
        !name)
      __builtin_trap();  // only confirmed detections are listed
  }
  if (hs_result_detection_count(result) && !hs_result_is_pe(result)) __builtin_trap();
  char* json = nullptr;
  if (hs_result_to_json(result, &json) != HS_OK || !json || json[0] != '{') __builtin_trap();
  hs_string_free(json);
  hs_result_free(result);
  if (ZvTestLiveAllocations() != live) std::abort();  // the scan kept memory
  return 0;
}

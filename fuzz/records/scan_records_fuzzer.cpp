// Evaluates every detection record of the table over the fuzzer's bytes as
// `heurscan scan` does: the engine's BlockCache and PeImage over the bytes,
// served from memory, the conditions, the patterns and the checks, which
// decode code through the DisasmLib stand-in linked in. Nothing may stay
// allocated once the file's model is released.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame/file_wrap.h"
#include "frame/module_state.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "records/record_table.h"
#include "tests/support/memory_file.h"
#include "engine/record_eval.h"

extern "C" uint32_t GetOffsetsFromBufferExUdi(const uint8_t* code, uint32_t length,
                                              InstructionRecord* records, uint32_t capacity,
                                              uint32_t bits, uint32_t reserved);

namespace {

// The scanned bytes. A seek past their end stops at the end.
struct ScannedBytes : vxtest::MemoryFile {
  ScannedBytes() { seekStopsAtEnd = true; }
} gFile;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;  // bounded work per input
  static bool prepared =
      (PrepareDetectionRecords(), PublishDisasmEntry(&GetOffsetsFromBufferExUdi), true);
  (void)prepared;
  gFile.Assign(data, size);
  const int32_t live = ZvTestLiveAllocations();
  {
    recordeval::ScannedFile file(gFile.object(), gFile.handle(), static_cast<int32_t>(size));
    recordeval::EvaluateRecords(file, DetectionRecordArray(), DetectionRecordCount());
    // Every condition of every record, whether or not an earlier one failed.
    DetectionRecord** table = DetectionRecordArray();
    for (uint32_t r = 0; r < DetectionRecordCount(); ++r) {
      const DetectionRecord& record = *table[r];
      for (uint32_t i = 0; i < record.headerConditionCount; ++i)
        (void)recordeval::HeaderConditionHolds(file, record.headerConditions[i]);
      for (uint32_t i = 0; i < record.sectionConditionCount; ++i)
        (void)recordeval::SectionConditionHolds(file, record.sectionConditions[i]);
      for (uint32_t i = 0; i < record.nameConditionCount; ++i)
        (void)recordeval::NameConditionHolds(file, record.nameConditions[i]);
      for (uint32_t i = 0; i < record.patternCount; ++i)
        (void)recordeval::PatternMatches(file, record.patterns[i]);
    }
    for (uint16_t id = 0; id < 260; ++id) (void)recordeval::HeaderFieldValue(file, id);
    for (uint16_t selector : {0, 1, 13, 603, 606, 610}) (void)recordeval::SelectSection(file, selector);
  }
  if (ZvTestLiveAllocations() != live) std::abort();  // the model kept memory
  return 0;
}

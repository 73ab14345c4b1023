// Evaluates every detection record of the table over the fuzzer's bytes as
// `heurscan scan` does: the engine's BlockCache and PeImage over the bytes,
// served from memory, the conditions, the patterns and the checks. Nothing
// may stay allocated once the file's model is released.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame/file_wrap.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "records/record_table.h"
#include "tools/host/record_eval.h"

namespace {

struct MemoryFile {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t position = 0;
} gFile;

constexpr int32_t kHandle = 5;

int32_t Seek(int32_t handle, int32_t offset, int32_t origin) {
  if (handle != kHandle) return -1;
  int64_t base = origin == kSeekEnd ? gFile.size : origin == kSeekStart ? 0 : gFile.position;
  int64_t to = base + offset;
  if (to < 0) return -1;
  gFile.position = static_cast<uint32_t>(to > gFile.size ? gFile.size : to);
  return static_cast<int32_t>(gFile.position);
}
int32_t Read(int32_t handle, void* buffer, int32_t count) {
  if (handle != kHandle || count < 0) return -1;
  uint32_t left = gFile.size - gFile.position;
  uint32_t n = static_cast<uint32_t>(count) < left ? static_cast<uint32_t>(count) : left;
  if (n) std::memcpy(buffer, gFile.data + gFile.position, n);
  gFile.position += n;
  return static_cast<int32_t>(n);
}
int32_t Tell(int32_t) { return static_cast<int32_t>(gFile.position); }
int32_t Length(int32_t handle) { return handle == kHandle ? static_cast<int32_t>(gFile.size) : -1; }

FileWrapObject MemoryObject() {
  FileWrapObject o{};
  o.Seek = Seek;
  o.Read = Read;
  o.Tell = Tell;
  o.Length = Length;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;  // bounded work per input
  static FileWrapObject object = MemoryObject();
  static bool prepared = (PrepareDetectionRecords(), true);
  (void)prepared;
  gFile.data = data;
  gFile.size = static_cast<uint32_t>(size);
  gFile.position = 0;
  const int32_t live = ZvTestLiveAllocations();
  {
    recordeval::ScannedFile file(&object, kHandle, static_cast<int32_t>(size));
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

// The real-type dispatch over arbitrary bytes, served from memory through a
// MemoryFile, and the helpers the detectors share over the same bytes. Seeks
// may go past the end as on a real file; reads there return 0 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "detectors/detector_helpers.h"
#include "detectors/dispatch.h"
#include "frame/file_wrap.h"
#include "frame/le.h"
#include "tests/support/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Work is bounded: block scans are linear in the input, which libFuzzer
  // keeps to -max_len.
  if (size > (1u << 22)) return 0;
  static vxtest::MemoryFile file;
  file.Assign(data, size);
  FileWrapObject* const object = file.object();
  const int32_t handle = file.handle();
  const uint32_t fileSize = static_cast<uint32_t>(size);

  DetectionResult result{0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
  int32_t verdict = DetectRealType(object, handle, fileSize, &result);
  if (verdict != 0 && verdict != 1) __builtin_trap();
  if (verdict == 0 && result.id != 0xA5A5A5A5u) __builtin_trap();  // written only on acceptance

  // The helpers on their own, from offsets the input chooses.
  ByteView view(data, fileSize);
  const int32_t start = static_cast<int32_t>(view.U32(0) % (fileSize + 1));
  int32_t out = 0;
  (void)FindAutoItMarker(handle, fileSize, start, &out, object);
  (void)FindAutoItScriptHeader(handle, fileSize, start, &out, object);
  (void)FindEa06Pattern(handle, fileSize, start, &out, object);
  (void)FindEa06Tag(handle, fileSize, start, &out, object);
  ResourceDataEntry entries[5];
  int32_t count = 0;
  (void)CollectResourceData(handle, view.U32(4), fileSize, static_cast<int32_t>(view.U32(8) % 26) - 1,
                            entries, 5, &count, object);
  if (size >= 2) {
    const int32_t m = static_cast<int32_t>(1 + data[0] % 32);
    if (static_cast<size_t>(m) < size) {
      int32_t at = FindBytes(data + m, static_cast<int32_t>(size) - m, data, m);
      if (at >= 0 && std::memcmp(data + m + at, data, static_cast<size_t>(m)) != 0)
        __builtin_trap();
    }
  }
  return 0;
}

// The real-type dispatch over arbitrary bytes, served from memory through a
// file-wrap object of the fuzzer's own, and the helpers the detectors share
// over the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "detectors/detector_helpers.h"
#include "detectors/dispatch.h"
#include "frame/file_wrap.h"
#include "frame/le.h"

namespace {

// One file in memory, handle 1. Seeks may go past the end as on a real file;
// reads there return 0 bytes.
struct MemoryFile {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t position = 0;
} gFile;

constexpr int32_t kHandle = 1;

int32_t MemSeek(int32_t handle, int32_t offset, int32_t origin) {
  if (handle != kHandle) return -1;
  int64_t base = origin == kSeekStart ? 0 : origin == kSeekEnd ? gFile.size : gFile.position;
  int64_t at = base + offset;
  if (at < 0 || at > 0x7FFFFFFF) return -1;
  gFile.position = at;
  return static_cast<int32_t>(at);
}
int32_t MemRead(int32_t handle, void* buffer, int32_t count) {
  if (handle != kHandle || count < 0 || !buffer) return -1;
  int64_t left = gFile.size - gFile.position;
  int64_t n = left < 0 ? 0 : (count < left ? count : left);
  if (n) std::memcpy(buffer, gFile.data + gFile.position, static_cast<size_t>(n));
  gFile.position += n;
  return static_cast<int32_t>(n);
}
int32_t MemTell(int32_t handle) {
  return handle == kHandle ? static_cast<int32_t>(gFile.position) : -1;
}
int32_t MemLength(int32_t handle) {
  return handle == kHandle ? static_cast<int32_t>(gFile.size) : -1;
}

FileWrapObject MakeObject() {
  FileWrapObject o{};
  o.Seek = MemSeek;
  o.Read = MemRead;
  o.Tell = MemTell;
  o.Length = MemLength;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Work is bounded: block scans are linear in the input, which libFuzzer
  // keeps to -max_len.
  if (size > (1u << 22)) return 0;
  static FileWrapObject object = MakeObject();
  gFile = {data, static_cast<int64_t>(size), 0};
  const uint32_t fileSize = static_cast<uint32_t>(size);

  DetectionResult result{0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
  int32_t verdict = DetectRealType(&object, kHandle, fileSize, &result);
  if (verdict != 0 && verdict != 1) __builtin_trap();
  if (verdict == 0 && result.id != 0xA5A5A5A5u) __builtin_trap();  // written only on acceptance

  // The helpers on their own, from offsets the input chooses.
  ByteView view(data, fileSize);
  const int32_t start = static_cast<int32_t>(view.U32(0) % (fileSize + 1));
  int32_t out = 0;
  (void)FindAutoItMarker(kHandle, fileSize, start, &out, &object);
  (void)FindAutoItScriptHeader(kHandle, fileSize, start, &out, &object);
  (void)FindEa06Pattern(kHandle, fileSize, start, &out, &object);
  (void)FindEa06Tag(kHandle, fileSize, start, &out, &object);
  ResourceDataEntry entries[5];
  int32_t count = 0;
  (void)CollectResourceData(kHandle, view.U32(4), fileSize, static_cast<int32_t>(view.U32(8) % 26) - 1,
                            entries, 5, &count, &object);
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

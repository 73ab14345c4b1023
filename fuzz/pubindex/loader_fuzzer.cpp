// Loads the fuzzer's bytes as "pubdir.inx", served from memory through a
// file-wrap object of our own, then scans the same bytes with the loaded
// matcher and frees the index. A load must close the file and, once the index
// is freed, leave nothing allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "frame/file_wrap.h"
#include "frame/le.h"
#include "pubindex/pubdir_format.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "pubindex/publisher_index.h"

namespace {

struct MemoryFile {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t position = 0;
  int32_t open = 0;
} gFile;

constexpr int32_t kHandle = 7;

int32_t Open(const char*, int32_t flags, int32_t) {
  if (flags != kOpenReadOnly || gFile.open) return -1;
  gFile.open = 1;
  gFile.position = 0;
  return kHandle;
}
int32_t Seek(int32_t handle, int32_t offset, int32_t origin) {
  if (handle != kHandle) return -1;
  int64_t base = origin == kSeekEnd ? gFile.size : origin == kSeekStart ? 0 : gFile.position;
  int64_t to = base + offset;
  if (to < 0) return -1;
  gFile.position = static_cast<uint32_t>(to > gFile.size ? gFile.size : to);
  return static_cast<int32_t>(gFile.position);
}
int32_t Read(int32_t handle, void* buffer, int32_t count) {
  if (handle != kHandle || !gFile.open || count < 0) return -1;
  uint32_t left = gFile.size - gFile.position;
  uint32_t n = static_cast<uint32_t>(count) < left ? static_cast<uint32_t>(count) : left;
  if (n) std::memcpy(buffer, gFile.data + gFile.position, n);
  gFile.position += n;
  return static_cast<int32_t>(n);
}
int32_t Close(int32_t handle) {
  if (handle != kHandle || !gFile.open) std::abort();  // closed twice or never opened
  gFile.open = 0;
  return 0;
}
int32_t Tell(int32_t) { return static_cast<int32_t>(gFile.position); }
int32_t Length(int32_t handle) { return handle == kHandle ? static_cast<int32_t>(gFile.size) : -1; }

FileWrapObject MemoryObject() {
  FileWrapObject o{};
  o.Open = Open;
  o.Seek = Seek;
  o.Read = Read;
  o.Close = Close;
  o.Tell = Tell;
  o.Length = Length;
  return o;
}

// A checksum field of all ones is replaced by the right sum, so that inputs
// get past the checksum to the building of the matcher.
void FixChecksumWhenAsked(std::vector<uint8_t>& f) {
  using namespace pubdir;
  if (f.size() < kStringDataOffset || LoadU32(&f[kChecksumOffset]) != 0xFFFFFFFF) return;
  auto word = [&](uint32_t w) {
    uint8_t b[4];
    for (uint32_t i = 0; i < 4; ++i) b[i] = DecodeByte(f[kHeaderSize + 4 * w + i]);
    return uint64_t{LoadU32(b)};
  };
  uint64_t end = kStringDataOffset + word(kWordTable1Size) + word(kWordTable2Size) + word(kWordTable3Size) +
                 kReportingEntrySize * (word(kWordPublisherCount) + word(kWordCertificateCount)) +
                 kExclusionEntrySize * word(kWordExclusionCount);
  uint32_t sum = 0;
  for (uint64_t i = kHeaderSize; i < end && i < f.size(); ++i) sum += f[static_cast<size_t>(i)];
  StoreU32(&f[kChecksumOffset], sum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;  // bounded work per input
  static FileWrapObject object = MemoryObject();
  std::vector<uint8_t> bytes(data, data + size);
  FixChecksumWhenAsked(bytes);
  gFile.data = bytes.data();
  gFile.size = static_cast<uint32_t>(size);
  const int32_t live = ZvTestLiveAllocations();
  int32_t loaded = LoadPublisherIndex("c:\\module\\pubdir.inx", &object);
  if (gFile.open) std::abort();  // the load left the file open
  if (loaded == 1) {
    const PublisherIndex* index = LoadedPublisherIndex();
    if (!index) std::abort();
    SearchHit* hits = nullptr;
    uint32_t count = 0;
    uint32_t window = size < 12288 ? static_cast<uint32_t>(size) : 12288;
    if (FindAll(index->matcher, data, window, kFindEvery, &hits, &count)) {
      SortHits(hits, count);
      uint32_t entries = index->publisherCount + index->certificateCount + index->exclusionCount;
      for (uint32_t i = 0; i < count; ++i)
        if (hits[i].identifier >= entries || hits[i].kind > 1) std::abort();
      FreeHits(hits);
    }
    FreePublisherIndex();
  } else if (LoadedPublisherIndex()) {
    std::abort();
  }
  if (ZvTestLiveAllocations() != live) std::abort();  // a load or free leaked
  return 0;
}

// Loads the fuzzer's bytes as "pubdir.inx", served from memory by a
// MemoryFile, then scans the same bytes with the loaded matcher and frees the
// index. A load must close the file and, once the index is freed, leave
// nothing allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "frame/file_wrap.h"
#include "frame/le.h"
#include "pubindex/pubdir_format.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "pubindex/publisher_index.h"
#include "tests/support/memory_file.h"

namespace {

constexpr char kIndexPath[] = "c:\\module\\pubdir.inx";

// The index as the loader meets it on disk: closed until it is opened under
// its name, and a seek past its end stops at the end.
struct IndexFile : vxtest::MemoryFile {
  IndexFile() {
    ServeAs(kIndexPath);
    seekStopsAtEnd = true;
  }
} gFile;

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
  gFile.Assign(data, size);
  FixChecksumWhenAsked(gFile.bytes());
  const int32_t live = ZvTestLiveAllocations();
  int32_t loaded = LoadPublisherIndex(kIndexPath, gFile.object());
  if (gFile.isOpen()) std::abort();  // the load left the file open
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

#include "detectors/detector_helpers.h"

#include <cstring>

#include "frame/le.h"
#include "frame/observer.h"
#include "peio/header_readers.h"

using observe::Hex;
using observe::Number;
using observe::Signed;
using observe::Text;

// The ways a block scan ends without a hit, and the resource walk without an
// entry, as the observer hears them.
enum class ScanStep : uint8_t { kStartAtLimit, kSeek, kShortBlock, kBelowStart, kExhausted, kCount };
template <>
struct observe::StageRules<ScanStep> {
  static constexpr const char* kRule = "scanner";
  static constexpr observe::StageRow<ScanStep> kRows[] = {
      {ScanStep::kStartAtLimit, "stop limit",
       "{scanner} from {start}: the start is not below the stop limit {limit}"},
      {ScanStep::kSeek, "seek", "{scanner}: seek to {offset} did not land there"},
      {ScanStep::kShortBlock, "read",
       "{scanner}: not in {blocks} blocks of 4096 bytes from {start}; the next read, at {offset}, "
       "gave {got} bytes, wants at least {wanted}"},
      {ScanStep::kBelowStart, "below start", "{scanner}: found at {found}, below the start {start}"},
      {ScanStep::kExhausted, "blocks",
       "{scanner}: not in {blocks} blocks of 4096 bytes from {start} to the stop limit {limit}"},
  };
};

enum class ResourceStep : uint8_t {
  kNoDirectory,
  kOutside,
  kShortRead,
  kEntryBeyond,
  kNoType,
  kNameCount,
  kTooDeep,
  kNoData,
  kCount
};
template <>
struct observe::StageRules<ResourceStep> {
  static constexpr const char* kRule = "resources";
  static constexpr observe::StageRow<ResourceStep> kRows[] = {
      {ResourceStep::kNoDirectory, "directory", "no resource directory (Resource.VirtualAddress 0)"},
      {ResourceStep::kOutside, "directory",
       "the resource directory at RVA {rva} maps to {offset}, not within the file"},
      {ResourceStep::kShortRead, "directory", "the 4096 bytes at {offset} cannot be read"},
      {ResourceStep::kEntryBeyond, "type", "type entry {index} lies beyond the 4096-byte window"},
      {ResourceStep::kNoType, "type",
       "no directory of resource type {type} among the {types} type entries"},
      {ResourceStep::kNameCount, "names",
       "resource type {type} has {names} name entries, wants 1 to 15"},
      {ResourceStep::kTooDeep, "names",
       "below resource type {type} a descent goes deeper than 10 steps"},
      {ResourceStep::kNoData, "data", "no data entry below resource type {type}"},
  };
};

int32_t FindBytes(const uint8_t* data, int32_t n, const uint8_t* pattern, int32_t m) {
  if (!data || !pattern || n < 0 || m < 0 || n < m) return -1;
  if (m == 0) return 0;
  int32_t table[256];
  for (int32_t& shift : table) shift = -1;
  for (int32_t j = 0; j + 1 < m; ++j) table[pattern[j]] = j;
  int32_t i = 0;
  while (i <= n - m) {
    int32_t j = m - 1;
    while (j >= 0 && pattern[j] == data[i + j]) --j;
    if (j < 0) return i;
    // A byte absent from the first m-1 pattern bytes shifts by m.
    i += (m - 1) - table[data[i + m - 1]];
  }
  return -1;
}

namespace {

constexpr int32_t kBlockSize = 4096;
// Stop limits: a block starts only below file size - 32 (or - 80).
constexpr uint32_t kMarkerTail = 32;
constexpr uint32_t kScriptHeaderTail = 80;
// The two scanners that test the bytes read need at least this many.
constexpr int32_t kMinimumBlock = 2560;
// The short-header test reads 6 bytes 16 behind the header: d + 21 < 4096.
constexpr int32_t kShortHeaderLimit = 4064;

// Result of testing one block: a hit at a position, no hit, or the end of
// the whole scan (a reported offset below the start).
enum class BlockVerdict { kMiss, kHit, kStop };

// The first position of pattern in the block, -1 when absent.
template <size_t M>
int32_t Find(const uint8_t* block, int32_t length, const uint8_t (&pattern)[M]) {
  return FindBytes(block, length, pattern, static_cast<int32_t>(M));
}

BlockVerdict TestMarkerBlock(const uint8_t* block, int32_t length, int32_t* at) {
  ByteView view(block, static_cast<uint32_t>(length));
  int32_t d = FindBytes(block, length, autoit::kScriptGuid, autoit::kShortHeaderSize);
  if (d >= 0 && d < kShortHeaderLimit &&
      view.Equals(static_cast<uint32_t>(d) + 16, autoit::kAu3Ea, sizeof autoit::kAu3Ea)) {
    *at = d;
    return BlockVerdict::kHit;
  }
  for (const auto& header : autoit::kAlternativeHeaders) {
    int32_t p = Find(block, length, header);
    if (p >= 0) {
      *at = p;
      return BlockVerdict::kHit;
    }
  }
  return BlockVerdict::kMiss;
}

BlockVerdict TestEa06PatternBlock(const uint8_t* block, int32_t length, int32_t* at) {
  for (const auto& pattern : autoit::kEa06Patterns) {
    int32_t p = Find(block, length, pattern);
    if (p >= 0) {
      *at = p;
      return BlockVerdict::kHit;
    }
  }
  return BlockVerdict::kMiss;
}

// Only the first occurrence of each pattern counts. A marker that is absent
// gives no hit (its position -1 is never used in a distance).
BlockVerdict TestScriptHeaderBlock(const uint8_t* block, int32_t length, int32_t* at) {
  int32_t a = Find(block, length, autoit::kAu3Ea05);
  if (a >= 0) {
    int32_t g = Find(block, length, autoit::kScriptGuid);
    if (g >= 0 && a - g == 16) {
      *at = a - 16;
      return BlockVerdict::kHit;
    }
    return BlockVerdict::kMiss;
  }
  int32_t b = Find(block, length, autoit::kAu3Ea06);
  if (b < 0) return BlockVerdict::kMiss;
  int32_t tagA = Find(block, length, autoit::kEa06TagA);
  if (tagA < 0 || tagA - b != 24) {
    int32_t tagB = Find(block, length, autoit::kEa06TagB);
    if (tagB < 0 || tagB - b != 24) return BlockVerdict::kMiss;
  }
  *at = b - 16;
  return BlockVerdict::kHit;
}

BlockVerdict TestEa06TagBlock(const uint8_t* block, int32_t length, int32_t* at) {
  int32_t e = Find(block, length, autoit::kEa06);
  if (e < 0) return BlockVerdict::kMiss;
  int32_t tagA = Find(block, length, autoit::kEa06TagA);
  if (tagA >= 0 && tagA - e == 20) {
    *at = e - 20;
    return BlockVerdict::kHit;
  }
  return BlockVerdict::kMiss;
}

struct ScannerRule {
  const char* label;     // what it looks for, as an explanation names it
  uint32_t tail;         // stop limit = file size - tail (signed)
  int32_t minimumRead;   // a read shorter than this ends the scan with 0
  bool belowStartStops;  // a reported offset below start ends the scan with 0
  BlockVerdict (*test)(const uint8_t* block, int32_t length, int32_t* at);
};

constexpr ScannerRule kMarkerRule = {"AutoIt marker", kMarkerTail, kBlockSize, false,
                                     TestMarkerBlock};
constexpr ScannerRule kEa06PatternRule = {"EA06 pattern", kMarkerTail, kBlockSize, false,
                                          TestEa06PatternBlock};
constexpr ScannerRule kScriptHeaderRule = {"AutoIt script header", kScriptHeaderTail,
                                           kMinimumBlock, true, TestScriptHeaderBlock};
constexpr ScannerRule kEa06TagRule = {"EA06 tag", kScriptHeaderTail, kMinimumBlock, true,
                                      TestEa06TagBlock};

int32_t BlockScan(const ScannerRule& rule, int32_t handle, uint32_t fileSize, int32_t start,
                  int32_t* out, FileWrapObject* object) {
  if (!out || !object) return 0;
  *out = 0;
  // File offsets are signed 32-bit; the limit and the block steps wrap in
  // 32-bit arithmetic as the file format's offsets do.
  const int32_t limit = static_cast<int32_t>(fileSize - rule.tail);
  int32_t pos = start;
  uint32_t blocks = 0;
  while (pos < limit) {
    if (pos < 0 || object->Seek(handle, pos, kSeekStart) != pos) {
      Note<ScanStep::kSeek>(CurrentObserver(), false, Text(rule.label), Signed(pos));
      return 0;
    }
    uint8_t block[kBlockSize];
    std::memset(block, 0, sizeof block);
    int32_t got = object->Read(handle, block, kBlockSize);
    if (got < rule.minimumRead || got > kBlockSize) {
      Note<ScanStep::kShortBlock>(CurrentObserver(), false, Text(rule.label), Number(blocks),
                                  Signed(start), Hex(static_cast<uint32_t>(pos)), Signed(got),
                                  Number(static_cast<uint32_t>(rule.minimumRead)));
      return 0;
    }
    ++blocks;
    int32_t at = -1;
    if (rule.test(block, got, &at) == BlockVerdict::kHit) {
      int32_t found = static_cast<int32_t>(static_cast<uint32_t>(pos) + static_cast<uint32_t>(at));
      if (rule.belowStartStops && found < start) {
        Note<ScanStep::kBelowStart>(CurrentObserver(), false, Text(rule.label), Signed(found),
                                    Signed(start));
        return 0;
      }
      *out = found;
      return 1;
    }
    pos = static_cast<int32_t>(static_cast<uint32_t>(pos) + kBlockSize);
  }
  if (blocks == 0) {
    Note<ScanStep::kStartAtLimit>(CurrentObserver(), false, Text(rule.label), Signed(start),
                                  Signed(limit));
  } else {
    Note<ScanStep::kExhausted>(CurrentObserver(), false, Text(rule.label), Number(blocks),
                               Signed(start), Signed(limit));
  }
  return 0;
}

}  // namespace

int32_t FindAutoItMarker(int32_t handle, uint32_t fileSize, int32_t start, int32_t* out,
                         FileWrapObject* object) {
  return BlockScan(kMarkerRule, handle, fileSize, start, out, object);
}

int32_t FindAutoItScriptHeader(int32_t handle, uint32_t fileSize, int32_t start, int32_t* out,
                               FileWrapObject* object) {
  return BlockScan(kScriptHeaderRule, handle, fileSize, start, out, object);
}

int32_t FindEa06Pattern(int32_t handle, uint32_t fileSize, int32_t start, int32_t* out,
                        FileWrapObject* object) {
  return BlockScan(kEa06PatternRule, handle, fileSize, start, out, object);
}

int32_t FindEa06Tag(int32_t handle, uint32_t fileSize, int32_t start, int32_t* out,
                    FileWrapObject* object) {
  return BlockScan(kEa06TagRule, handle, fileSize, start, out, object);
}

namespace {

constexpr uint32_t kResourceWindow = 4096;
constexpr uint32_t kDirectoryHeaderSize = 16;
constexpr uint32_t kDirectoryEntrySize = 8;
constexpr uint32_t kDataEntrySize = 16;
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
// A chosen type's own directory holds 1 to 15 entries.
constexpr uint32_t kMaxNameEntries = 15;
// The descent below a name entry ends after this many steps (states).
constexpr int32_t kMaxDescentSteps = 10;

uint32_t EntryCount(const ByteView& window, uint32_t directory) {
  return static_cast<uint32_t>(window.U16(directory + 12)) + window.U16(directory + 14);
}

// Outcome of one descent from a name entry to its first data entry.
enum class Descent { kFound, kNone, kTooDeep };

// Alternates entry and directory states, following only the first entry of
// each nested directory. Each state is one step: an entry that points to a
// subdirectory costs one step, taking that subdirectory's first entry
// another, so at most five entries are looked at.
Descent Descend(const ByteView& window, uint32_t entry, uint32_t* dataEntry) {
  bool atEntry = true;
  uint32_t first = 0;  // the first entry of the subdirectory just entered
  for (int32_t step = 0; step < kMaxDescentSteps; ++step) {
    if (!atEntry) {
      // Directory state.
      if (first + kDirectoryEntrySize >= kResourceWindow) return Descent::kNone;
      entry = first;
      atEntry = true;
      continue;
    }
    // Entry state.
    uint32_t offsetToData = window.U32(entry + 4);
    uint32_t low = offsetToData & ~kSubdirectoryBit;
    if (offsetToData & kSubdirectoryBit) {
      if (low + kDirectoryHeaderSize >= kResourceWindow) return Descent::kNone;
      first = low + kDirectoryHeaderSize;
      atEntry = false;
      continue;
    }
    if (offsetToData + kDataEntrySize >= kResourceWindow) return Descent::kNone;
    *dataEntry = offsetToData;
    return Descent::kFound;
  }
  return Descent::kTooDeep;
}

}  // namespace

int32_t CollectResourceData(int32_t handle, uint32_t rva, uint32_t fileSize, int32_t typeId,
                            ResourceDataEntry* out, int32_t capacity, int32_t* count,
                            FileWrapObject* object) {
  if (!out || !count || capacity <= 0 || !object) return 0;
  if (rva == 0) {
    Note<ResourceStep::kNoDirectory>(CurrentObserver(), false);
    return 0;
  }
  int32_t offset = RvaToOffset(object, handle, rva);
  if (offset <= 0 || static_cast<uint32_t>(offset) >= fileSize) {
    Note<ResourceStep::kOutside>(CurrentObserver(), false, Hex(rva), Signed(offset));
    return 0;
  }
  uint8_t bytes[kResourceWindow];
  std::memset(bytes, 0, sizeof bytes);
  if (object->Seek(handle, offset, kSeekStart) != offset ||
      object->Read(handle, bytes, static_cast<int32_t>(kResourceWindow)) !=
          static_cast<int32_t>(kResourceWindow)) {
    Note<ResourceStep::kShortRead>(CurrentObserver(), false, Hex(static_cast<uint32_t>(offset)));
    return 0;
  }
  const ByteView window(bytes, kResourceWindow);

  // Type level.
  const uint32_t types = EntryCount(window, 0);
  bool taken = false;
  uint32_t typeEntry = 0;
  for (uint32_t i = 0; i < types && !taken; ++i) {
    uint32_t at = kDirectoryHeaderSize + kDirectoryEntrySize * i;
    if (at + kDirectoryEntrySize >= kResourceWindow) {
      Note<ResourceStep::kEntryBeyond>(CurrentObserver(), false, Number(i));
      return 0;
    }
    uint32_t id = window.U32(at);
    uint32_t offsetToData = window.U32(at + 4);
    if (typeId == kAnyResourceType ||
        (id == static_cast<uint32_t>(typeId) && (offsetToData & kSubdirectoryBit))) {
      taken = true;
      typeEntry = at;
    }
  }
  if (!taken) {
    Note<ResourceStep::kNoType>(CurrentObserver(), false, Signed(typeId), Number(types));
    return 0;
  }

  // The type's own directory.
  const uint32_t s = window.U32(typeEntry + 4) & ~kSubdirectoryBit;
  const uint32_t names = s + kDirectoryHeaderSize >= kResourceWindow ? 0 : EntryCount(window, s);
  if (names > kMaxNameEntries || names < 1) {
    Note<ResourceStep::kNameCount>(CurrentObserver(), false, Signed(typeId), Number(names));
    return 0;
  }

  // At most 15 finds exist; they are kept here so that a descent that runs
  // too deep leaves the caller's array untouched.
  ResourceDataEntry finds[kMaxNameEntries];
  int32_t found = 0;
  for (uint32_t j = 0; j < names && found < capacity; ++j) {
    uint32_t entry = s + kDirectoryHeaderSize + kDirectoryEntrySize * j;
    if (entry + kDirectoryEntrySize >= kResourceWindow) break;
    uint32_t dataEntry = 0;
    Descent descent = Descend(window, entry, &dataEntry);
    if (descent == Descent::kTooDeep) {
      Note<ResourceStep::kTooDeep>(CurrentObserver(), false, Signed(typeId));
      return 0;
    }
    if (descent == Descent::kNone) continue;
    ResourceDataEntry& e = finds[found++];
    e.OffsetToData = window.U32(dataEntry);
    e.Size = window.U32(dataEntry + 4);
    e.CodePage = window.U32(dataEntry + 8);
    e.Reserved = window.U32(dataEntry + 12);
  }
  for (int32_t k = 0; k < found; ++k) out[k] = finds[k];
  *count = found;
  if (found == 0) Note<ResourceStep::kNoData>(CurrentObserver(), false, Signed(typeId));
  return found > 0 ? 1 : 0;
}

// The detector helpers: the byte search against a naive search, the four
// block scanners on plain files, and the resource walk on built trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "detectors/detector_helpers.h"
#include "platform/zazavoz/zazavoz_test.h"
#include "tests/detectors/detector_fixture.h"

namespace vxtest {
namespace {

// The reference for FindBytes: tries the positions from left to right, so it gives the lowest
// match, or -1 when there is none or the pattern is longer than the data.
int32_t Naive(const Bytes& data, const Bytes& pattern) {
  if (pattern.size() > data.size()) return -1;
  for (size_t i = 0; i + pattern.size() <= data.size(); ++i)
    if (std::equal(pattern.begin(), pattern.end(), data.begin() + static_cast<long>(i)))
      return static_cast<int32_t>(i);
  return -1;
}

int32_t Find(const Bytes& data, const Bytes& pattern) {
  return FindBytes(data.data(), static_cast<int32_t>(data.size()), pattern.data(),
                   static_cast<int32_t>(pattern.size()));
}

// Covers a match at the very start and at the last possible position (n = 5, m = 3, found at 2), a
// pattern longer than the data, empty data, and "aaaaab", where the search must pass over partial
// matches at 0 to 2 before it finds "aab" at 3.
TEST(FindBytes, Cases) {
  struct Case {
    std::string data, pattern;
    int32_t want;
  } cases[] = {
      {"abcabd", "abd", 3},     {"abd", "abd", 0},  {"xxabd", "abd", 2},  // match at n - m
      {"ab", "abd", -1},        {"", "a", -1},      {"aaaaab", "aab", 3},
      {"abcabcabc", "cab", 2},  {"hello", "o", 4},  {"hello", "z", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(ToBytes(c.data), ToBytes(c.pattern)), c.want) << c.data;
}

TEST(FindBytes, AgreesWithANaiveSearch) {
  // The fixed seed gives the same sequence on each run, so the round printed on a failure can be
  // reproduced.
  std::mt19937 rng(4);
  for (int round = 0; round < 3000; ++round) {
    // A small alphabet makes partial matches and repeated bytes common.
    const int alphabet = 1 + static_cast<int>(rng() % 4);
    // Data may be empty or shorter than the pattern, but the pattern has at least one byte, so an
    // empty pattern is not compared here.
    Bytes data(rng() % 64), pattern(1 + rng() % 8);
    // Bytes from 0xF0 up have the top bit set, so a search that took them as signed values for a
    // table index would give wrong answers here.
    for (uint8_t& b : data) b = static_cast<uint8_t>(0xF0 + rng() % alphabet);
    for (uint8_t& b : pattern) b = static_cast<uint8_t>(0xF0 + rng() % alphabet);
    ASSERT_EQ(Find(data, pattern), Naive(data, pattern)) << round;
  }
}

// ---- block scanners over plain files ----

Bytes Marker() {  // GUID, then "AU3!EA05" 16 bytes behind it
  Bytes m = AutoItGuid();
  for (char c : std::string("AU3!EA05")) m.push_back(static_cast<uint8_t>(c));
  return m;
}
// Overwrites in place and does not grow the file: at + what.size() must not exceed file.size().
void Put(Bytes& file, size_t at, const Bytes& what) {
  std::copy(what.begin(), what.end(), file.begin() + static_cast<long>(at));
}
Bytes ShortHeader() { return Bytes(autoit::kScriptGuid, autoit::kScriptGuid + 7); }
// Takes a copy, so the caller's bytes keep their length.
Bytes Prefix(Bytes b, size_t n) {
  b.resize(n);
  return b;
}
Bytes Alternative(int i) {
  return Bytes(std::begin(autoit::kAlternativeHeaders[i]), std::end(autoit::kAlternativeHeaders[i]));
}

// The signature shared by the four scanners: file handle, file size, start offset, where to store
// the offset found, and the wrapped file object. It lets one runner and one null-argument loop
// serve them all.
typedef int32_t (*ScannerFn)(int32_t, uint32_t, int32_t, int32_t*, FileWrapObject*);

struct Scan {
  int32_t found;
  int32_t offset;
};
Scan RunScanner(ScannerFn scanner, const Bytes& file, int32_t start) {
  WrappedFile f(file);
  // -7 is no offset a scanner could report, so a test can tell an output set to 0 from one left
  // alone.
  int32_t offset = -7;
  int32_t found = scanner(f.handle, static_cast<uint32_t>(file.size()), start, &offset, f.object);
  return {found, offset};
}

// Each case lays pieces over a filler and gives the absolute file offset expected, which does not
// become relative when the scan starts at 0x100. A block is 4096 bytes and is searched by itself:
// a marker at 0x1000 - 8 has 8 bytes in one block and the rest in the next, and is missed. With
// size 0x2800 the last block holds 0x800 bytes and is not searched.
TEST(BlockScanners, FindAutoItMarker) {
  struct Case {
    const char* what;
    size_t size;
    std::vector<std::pair<size_t, Bytes>> bytes;
    int32_t start;
    int32_t want;  // -1: none
  } cases[] = {
      {"marker in the second block", 0x4000, {{0x1100, Marker()}}, 0, 0x1100},
      {"marker found from the start offset", 0x4000, {{0x1100, Marker()}}, 0x100, 0x1100},
      {"marker straddling two blocks", 0x4000, {{0x1000 - 8, Marker()}}, 0, -1},
      {"marker in a short last block", 0x2800, {{0x2100, Marker()}}, 0, -1},
      {"short header without AU3!EA, alternative later", 0x3000,
       {{0x100, ShortHeader()}, {0x800, Alternative(2)}},
       0, 0x800},
      {"short header at 4064: AU3!EA not tested, alternative found", 0x3000,
       {{4064, ShortHeader()}, {0x900, Alternative(6)}},
       0, 0x900},
      // The whole marker lies inside block 0 either way; only d < 4064 is tested.
      {"short header at 4063 with AU3!EA behind it", 0x3000, {{4063, Marker()}}, 0, 4063},
      {"short header at 4064 with AU3!EA behind it", 0x3000, {{4064, Marker()}}, 0, -1},
      {"first alternative in table order wins", 0x3000,
       {{0x200, Alternative(5)}, {0x300, Alternative(0)}}, 0, 0x300},
      {"start at the stop limit", 0x3000, {{0x10, Marker()}}, 0x3000 - 32, -1},
  };
  for (const Case& c : cases) {
    Bytes file(c.size, 0x41);
    for (const auto& [at, what] : c.bytes) Put(file, at, what);
    Scan s = RunScanner(FindAutoItMarker, file, c.start);
    EXPECT_EQ(s.found, c.want >= 0 ? 1 : 0) << c.what;
    // On a miss the scanner has replaced the -7 with 0, so the offset alone does not tell a miss
    // from a find at 0; the return value does.
    EXPECT_EQ(s.offset, c.want >= 0 ? c.want : 0) << c.what;
  }
}

TEST(BlockScanners, StartAtTheLimitReadsNothing) {
  Bytes file(0x3000, 0);
  WrappedFile f(file);
  ZazavozTestResetCounters();
  int32_t out = 5;
  // The two scanners stop at different distances from the file end, 32 and 80 bytes. A start
  // exactly on the limit already counts as past it.
  EXPECT_EQ(FindAutoItMarker(f.handle, 0x3000, 0x3000 - 32, &out, f.object), 0);
  EXPECT_EQ(FindAutoItScriptHeader(f.handle, 0x3000, 0x3000 - 80, &out, f.object), 0);
  ZazavozCounters n;
  ZazavozTestCounters(&n);
  EXPECT_EQ(n.readCalls, 0u);
  // The output is cleared although nothing was read.
  EXPECT_EQ(out, 0);
}

TEST(BlockScanners, NullArgumentsWriteNothing) {
  Bytes file(0x3000, 0);
  WrappedFile f(file);
  int32_t out = 5;
  for (ScannerFn s : {FindAutoItMarker, FindAutoItScriptHeader, FindEa06Pattern, FindEa06Tag}) {
    EXPECT_EQ(s(f.handle, 0x3000, 0, &out, nullptr), 0);
    EXPECT_EQ(s(f.handle, 0x3000, 0, nullptr, f.object), 0);
    // A call with a null argument returns before the output is cleared, unlike a start at the
    // limit, which sets it to 0.
    EXPECT_EQ(out, 5);
  }
}

TEST(BlockScanners, FindEa06Pattern) {
  Bytes pattern(std::begin(autoit::kEa06Patterns[3]), std::end(autoit::kEa06Patterns[3]));
  Bytes file(0x4000, 0);
  Put(file, 0x2345, pattern);
  EXPECT_EQ(RunScanner(FindEa06Pattern, file, 0).offset, 0x2345);
  // In a short last block it is not found.
  Bytes shortFile(0x2800, 0);
  Put(shortFile, 0x2100, pattern);
  EXPECT_EQ(RunScanner(FindEa06Pattern, shortFile, 0).found, 0);
}

// Builds the GUID at 0, "AU3!EA06" at 16 and the chosen tag at 40, which is 24 bytes behind the
// start of the text.
Bytes Ea06Form(bool tagB) {
  Bytes b = AutoItGuid();
  for (char c : std::string("AU3!EA06")) b.push_back(static_cast<uint8_t>(c));
  // Pads with spaces from 24 to 40 so that the tag appended next lands at the right distance.
  b.resize(16 + 24, 0x20);
  const auto& tag = tagB ? autoit::kEa06TagB : autoit::kEa06TagA;
  b.insert(b.end(), std::begin(tag), std::end(tag));
  return b;
}

// A hit is reported at the GUID, 16 bytes ahead of the text found. In the last case the form
// begins at 0x100 - 16 + 8 = 0xF8, so its text at 0x108 is inside the scan while the offset to
// report lies before the start of 0x100, and the scan fails. Cutting the form to 24 bytes keeps
// the GUID and the text but drops the tag.
TEST(BlockScanners, FindAutoItScriptHeader) {
  struct Case {
    const char* what;
    size_t size;
    std::vector<std::pair<size_t, Bytes>> bytes;
    int32_t start;
    int32_t want;
  } cases[] = {
      {"EA05 with the GUID before it", 0x4000, {{0x1200, Marker()}}, 0, 0x1200},
      {"EA06 with tag A 24 behind", 0x4000, {{0x300, Ea06Form(false)}}, 0, 0x300},
      {"EA06 with tag B 24 behind", 0x4000, {{0x300, Ea06Form(true)}}, 0, 0x300},
      {"EA05 without the GUID: EA06 not tried in that block", 0x4000,
       {{0x100, ToBytes("AU3!EA05")}, {0x300, Ea06Form(false)}}, 0, -1},
      {"EA05 without the GUID in block 0, a hit in block 1", 0x4000,
       {{0x100, ToBytes("AU3!EA05")}, {0x1300, Ea06Form(false)}}, 0, 0x1300},
      {"only the first EA06 counts", 0x4000,
       {{0x100, ToBytes("AU3!EA06")}, {0x300, Ea06Form(false)}}, 0, -1},
      {"EA06 without any tag", 0x4000, {{0x300, Prefix(Ea06Form(false), 24)}}, 0, -1},
      {"short last block of 2560 bytes is tested", 0x1000 + 2560 + 80,
       {{0x1100, Marker()}}, 0, 0x1100},
      {"short last block of 2559 bytes ends the scan", 0x1000 + 2559,
       {{0x1100, Marker()}}, 0, -1},
      {"a find before the start offset ends the scan", 0x4000,
       {{0x100 - 16 + 8, Ea06Form(false)}}, 0x100, -1},
  };
  for (const Case& c : cases) {
    Bytes file(c.size, 0x41);
    for (const auto& [at, what] : c.bytes) Put(file, at, what);
    Scan s = RunScanner(FindAutoItScriptHeader, file, c.start);
    EXPECT_EQ(s.found, c.want >= 0 ? 1 : 0) << c.what;
    // The offset is compared for hits alone; this table says nothing about its value after a miss.
    if (c.want >= 0) {
      EXPECT_EQ(s.offset, c.want) << c.what;
    }
  }
}

Bytes TagForm() {  // "EA06" and tag A 20 bytes behind it
  Bytes b = ToBytes("EA06");
  b.resize(20, 0x20);
  b.insert(b.end(), std::begin(autoit::kEa06TagA), std::end(autoit::kEa06TagA));
  return b;
}

TEST(BlockScanners, FindEa06Tag) {
  Bytes file(0x4000, 0x41);
  // The scanner reports 20 bytes ahead of "EA06": the text is put at 0x1248 and the answer is
  // 0x1234.
  Put(file, 0x1234 + 20, TagForm());
  EXPECT_EQ(RunScanner(FindEa06Tag, file, 0).offset, 0x1234);
  // The tag at another distance fails.
  Bytes off(0x4000, 0x41);
  Put(off, 0x1234, ToBytes("EA06"));
  // One byte too far: the tag would have to begin at 0x1234 + 20.
  Put(off, 0x1234 + 21, Bytes(std::begin(autoit::kEa06TagA), std::end(autoit::kEa06TagA)));
  EXPECT_EQ(RunScanner(FindEa06Tag, off, 0).found, 0);
  // "EA06" closer than 20 bytes to the start offset reports below it: 0.
  Bytes early(0x4000, 0x41);
  // "EA06" at 0x10 would be reported at 16 - 20 = -4, below the start offset of 0.
  Put(early, 0x10, TagForm());
  EXPECT_EQ(RunScanner(FindEa06Tag, early, 0).found, 0);
  // A tag with no "EA06" at all is no hit.
  Bytes lone(0x4000, 0x41);
  Put(lone, 0x100, Bytes(std::begin(autoit::kEa06TagA), std::end(autoit::kEa06TagA)));
  EXPECT_EQ(RunScanner(FindEa06Tag, lone, 0).found, 0);
}

// ---- CollectResourceData ----

struct Tree {
  PeBuilder b;
  ResourceTree* tree;
  Tree() {
    b.AddSection(".rsrc", {}, kScnRdata);
    tree = &b.AddResources(1, 0);
  }
  struct Out {
    int32_t ok;
    int32_t count;
    std::vector<ResourceDataEntry> entries;
  };
  Out Collect(int32_t type, int32_t capacity) {
    Bytes file = b.Build();
    // Lengthens the file with zeros to at least 0x2000 bytes past the start of the resource
    // section's raw data; the max keeps a longer file from being cut.
    file.resize(std::max<size_t>(file.size(), b.sections[1].outPointerToRawData + 0x2000));
    WrappedFile f(file);
    // The -5 and the 9s show whether the call wrote anything. At least one entry is allocated, so
    // entries[0] can be read even when the capacity passed is 0.
    Out o{0, -5, std::vector<ResourceDataEntry>(std::max(capacity, 1), ResourceDataEntry{9, 9, 9, 9})};
    o.ok = CollectResourceData(f.handle, b.sections[1].outVirtualAddress,
                               static_cast<uint32_t>(file.size()), type, o.entries.data(),
                               capacity, &o.count, f.object);
    return o;
  }
};

TEST(CollectResourceData, CollectsTheEntriesOfOneType) {
  Tree t;
  t.tree->Add(3, 1, 0x409, Bytes(0x10, 1));
  ResourceData& a = t.tree->Add(10, 1, 0x409, Bytes(0x20, 2));
  ResourceData& b = t.tree->Add(10, 2, 0x409, Bytes(0x30, 3));
  auto o = t.Collect(10, 5);
  ASSERT_EQ(o.ok, 1);
  ASSERT_EQ(o.count, 2);
  // The addresses are read after Collect, once the build has laid the tree out.
  EXPECT_EQ(o.entries[0].OffsetToData, a.outRva);
  EXPECT_EQ(o.entries[0].Size, 0x20u);
  EXPECT_EQ(o.entries[1].OffsetToData, b.outRva);
  // The capacity ends the walk.
  auto one = t.Collect(10, 1);
  EXPECT_EQ(one.count, 1);
  // -1 takes the first type.
  auto first = t.Collect(kAnyResourceType, 5);
  ASSERT_EQ(first.ok, 1);
  EXPECT_EQ(first.entries[0].Size, 0x10u);
  // Absent type, capacity 0.
  EXPECT_EQ(t.Collect(24, 5).ok, 0);
  auto none = t.Collect(10, 0);
  EXPECT_EQ(none.ok, 0);
  // With no room for an entry the call fails and leaves the count as it was, rather than setting
  // it to 0.
  EXPECT_EQ(none.count, -5);
}

TEST(CollectResourceData, TypeWithoutTheSubdirectoryBitIsNotTaken) {
  Tree t;
  t.tree->Add(10, 1, 0x409, Bytes(0x20, 2));
  // The tree has a single type, so entry 0 of the root is type 10.
  t.tree->root.entries[0].clearTopBit = true;
  EXPECT_EQ(t.Collect(10, 5).ok, 0);
  // Type -1 takes the first entry whatever its bit.
  EXPECT_EQ(t.Collect(kAnyResourceType, 5).ok, 1);
}

TEST(CollectResourceData, ATypeDirectoryOf16EntriesYields0) {
  for (uint32_t names : {15u, 16u}) {
    Tree t;
    // One type with many names: the name entries fill the type's own directory, whose size is what
    // is tested. The capacity of 20 is above both counts, so it cannot be what ends the walk.
    for (uint32_t i = 0; i < names; ++i) t.tree->Add(10, i + 1, 0x409, Bytes(8, 1));
    auto o = t.Collect(10, 20);
    EXPECT_EQ(o.ok, names == 15 ? 1 : 0) << names;
    if (names == 15) {
      EXPECT_EQ(o.count, 15);
    }
  }
}

TEST(CollectResourceData, DescentEndsAfter10Steps) {
  // Nested directories below the name entry. Every state of the descent is
  // a step: the name entry (1), its directory (2), that directory's first
  // entry (3), and so on, so the data entry below 4 directories is met at
  // the 9th step; below 5 the 10th step is a directory state and the
  // descent runs out of steps, which fails the whole call.
  for (int depth : {1, 4, 5, 9}) {
    Tree t;
    // The first Subdirectory is the type's, the second the first directory below the name entry,
    // so depth 1 needs no turn of the loop. The data entry is met at step 1 + 2 * depth: 9 for
    // depth 4, and 11, past the limit, for depth 5.
    ResourceDirectory* d = &t.tree->root.Subdirectory(24).Subdirectory(1);
    for (int k = 1; k < depth; ++k) d = &d->Subdirectory(1);
    d->AddData(0x409, Bytes(8, 1));
    auto o = t.Collect(24, 5);
    EXPECT_EQ(o.ok, depth <= 4 ? 1 : 0) << depth;
    if (depth > 4) {  // nothing written
      EXPECT_EQ(o.count, -5) << depth;
      EXPECT_EQ(o.entries[0].OffsetToData, 9u) << depth;
    }
  }
}

TEST(CollectResourceData, ALoopOfSubdirectoriesYields0) {
  Tree t;
  ResourceDirectory& type = t.tree->root.Subdirectory(24);
  ResourceDirectory& name = type.Subdirectory(1);
  ResourceEntry loop;
  loop.id = 0x409;
  // Points the language entry back at the type directory, so the descent never meets a data entry
  // and ends by running out of steps, with nothing written. The type directory belongs to the tree
  // and must stay in place until the file is built.
  loop.linkTo = &type;
  name.entries.push_back(std::move(loop));
  auto o = t.Collect(24, 5);
  EXPECT_EQ(o.ok, 0);
  EXPECT_EQ(o.count, -5);
}

}  // namespace
}  // namespace vxtest

// The probe-table entries 29 and 30: which rows fit, where they probe, and
// when the walk ends.
#include <gtest/gtest.h>

#include <vector>

#include "tests/detectors/detector_fixture.h"

namespace vxtest {
namespace {

struct TableFile {
  uint32_t entry;
  std::vector<int> choices;  // the alternative at each AnyOf row met: build (and linker), layout
  uint32_t sizeOfCode, sizeOfInitializedData, resourceRva;
  uint16_t sections = 4;
};

PeBuilder Make(const TableFile& t) {
  Assignment a = Solve(CatalogueDescription(t.entry)->profile, t.choices);
  SetField(a.snap, Field::kSizeOfCode, 0, t.sizeOfCode);
  SetField(a.snap, Field::kSizeOfInitializedData, 0, t.sizeOfInitializedData);
  if (t.resourceRva) SetField(a.snap, Field::kResourceVirtualAddress, 0, t.resourceRva);
  SetField(a.snap, Field::kNumberOfSections, 0, t.sections);
  PeBuilder b = BuildFromAssignment(a);
  // The last raw section far enough into the file for rows that subtract.
  b.sections.back().pointerToRawData = 0x80000;
  b.Build();
  return b;
}

uint32_t LastPtr(const PeBuilder& b) { return b.sections.back().outPointerToRawData; }
uint32_t LastEnd(const PeBuilder& b) {
  return b.sections.back().outPointerToRawData + b.sections.back().outSizeOfRawData;
}

Verdict Detect(uint32_t entry, PeBuilder& b) { return RunDetector(entry, b.Build()); }

// Entry 29, row 21: the start of the last raw section.
const TableFile kRow21 = {29, {0, 0, 0}, 0xD4000, 0x46E00, 0x9D000};

TEST(ProbeTables, TheWhole256BytesLieBeforeTheEnd) {
  for (uint32_t tail : {256u, 257u}) {
    PeBuilder b = Make(kRow21);
    b.PokeU32(LastPtr(b), 0xBE4B48A3);
    b.finalSize = LastPtr(b) + tail;
    Verdict v = Detect(29, b);
    EXPECT_EQ(v.accepted, tail == 257 ? 1 : 0) << "X + 256 = size - " << tail - 256;
    if (v.accepted) {
      EXPECT_EQ(v.result.offset, LastPtr(b));
      EXPECT_EQ(v.result.id, 5113u);
      EXPECT_EQ(v.result.length, 256u);
    }
  }
}

TEST(ProbeTables, Entry29AlsoTakesTheSecondMarkerEntry30DoesNot) {
  PeBuilder b29 = Make(kRow21);
  b29.PokeU32(LastPtr(b29), 0x3750DFC6);
  b29.finalSize = LastPtr(b29) + 0x1000;
  EXPECT_EQ(Detect(29, b29).accepted, 1);

  // Entry 30, row 9: size - 0x2FE0.
  PeBuilder b30 = Make({30, {0, 0}, 0x10000, 0x3000, 0x13000});
  b30.finalSize = 0x90000;
  b30.PokeU32(0x90000 - 0x2FE0, 0x3750DFC6);
  EXPECT_EQ(Detect(30, b30).accepted, 0);
  b30.PokeU32(0x90000 - 0x2FE0, 0xBE4B48A3);
  EXPECT_EQ(Detect(30, b30).accepted, 1);
}

TEST(ProbeTables, Entry29RowsFitAnyResourceRvaWith0x90000010Directories) {
  // Layout 8 of entry 29 has NumberOfRvaAndSizes 0x90000010, so the
  // directories are not read: Resource.VirtualAddress is 0, yet rows 7 and 8
  // (ResourceRva 0x98000) fit. Row 7 probes L.end + 0x1000 and misses; row 8
  // probes L.end + 0x12000.
  PeBuilder b = Make({29, {0, 0, 7}, 0x38000, 0x6000, 0});
  uint32_t x = LastEnd(b) + 0x12000;
  b.PokeU32(x, 0xBE4B48A3);
  b.finalSize = x + 0x1000;
  Verdict v = Detect(29, b);
  ASSERT_EQ(v.accepted, 1);
  EXPECT_EQ(v.result.offset, x);

  // The same sizes with 16 directories and no resource directory: no row fits.
  PeBuilder c = Make({29, {0, 0, 3}, 0x38000, 0x6000, 0});
  c.PokeU32(LastEnd(c) + 0x12000, 0xBE4B48A3);
  c.finalSize = LastEnd(c) + 0x13000;
  EXPECT_EQ(Detect(29, c).accepted, 0);
}

TEST(ProbeTables, Entry29EndsAtRow51WithoutPenask) {
  // SizeOfCode 0x65200, SizeOfInitializedData 0x3D200, Resource 0x8F000:
  // rows 23 to 50 probe the last raw section, the file end and ".rsrc" and
  // miss; rows 51 to 63 need ".penask"; row 92 would find the marker at
  // L.ptr - 0x4BA00.
  for (bool penask : {false, true}) {
    PeBuilder b = Make({29, {0, 0, 4}, 0x65200, 0x3D200, 0});
    b.sections[1].name = SectionName(".rsrc");
    if (penask) b.sections[2].name = SectionName(".PENASK");  // looked up ignoring case
    b.Build();
    uint32_t x = LastPtr(b) - 0x4BA00;
    b.PokeU32(x, 0xBE4B48A3);
    b.finalSize = LastEnd(b) + 0x100000;
    Verdict v = Detect(29, b);
    EXPECT_EQ(v.accepted, penask ? 1 : 0) << penask;
    if (penask) {
      EXPECT_EQ(v.result.offset, x);
    }
  }
}

TEST(ProbeTables, Entry30SkipsANegativeOffset) {
  // Row 24 alone fits: S(.rsrc).ptr - 0x66400.
  for (uint32_t rsrcAt : {0x600u, 0x70000u}) {
    PeBuilder b = Make({30, {0, 0}, 0x8B200, 0x19C00, 0xA5000});
    b.sections[1].name = SectionName(".rsrc");
    b.sections[1].pointerToRawData = rsrcAt;
    b.Build();
    const uint32_t x = rsrcAt - 0x66400;  // wraps below 0 for 0x600
    if (rsrcAt > 0x66400) b.PokeU32(x, 0xBE4B48A3);
    b.finalSize = 0x100000;
    Verdict v = Detect(30, b);
    EXPECT_EQ(v.accepted, rsrcAt > 0x66400 ? 1 : 0) << rsrcAt;
  }
}

TEST(ProbeTables, TheFirstFittingRowWithTheMarkerWins) {
  // Entry 30 rows 44 to 47: L.ptr + 0x22000, 0x28000, 0x29000, 0xD0000.
  PeBuilder b = Make({30, {0, 0}, 0x7BE00, 0x12800, 0xA5000});
  b.PokeU32(LastPtr(b) + 0x29000, 0xBE4B48A3);
  b.PokeU32(LastPtr(b) + 0x28000, 0xBE4B48A3);
  b.finalSize = LastPtr(b) + 0x100000;
  Verdict v = Detect(30, b);
  ASSERT_EQ(v.accepted, 1);
  EXPECT_EQ(v.result.offset, LastPtr(b) + 0x28000);
}

}  // namespace
}  // namespace vxtest

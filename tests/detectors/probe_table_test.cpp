// The probe-table entries 29 and 30: which rows fit, where they probe, and
// when the walk ends.
#include <gtest/gtest.h>

#include <strings.h>

#include <iterator>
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

// Rows copied by hand from the two probe tables, a few of every formula:
// the three header values name the build, and the marker placed where the
// table says that build keeps it must be found there. The file carries every
// section that a row of either table names, so that earlier rows which fit
// the same build probe and miss instead of ending the walk.
TEST(ProbeTables, CataloguedRowsFindTheMarkerWhereTheTableSays) {
  enum Formula { kSizeMinus, kLPtrPlus, kLPtrMinus, kLEndPlus, kSPtrPlus, kSPtrMinus, kSEndPlus };
  struct Row {
    uint32_t entry, row;
    uint32_t code, init, rsrc;  // kAny: a value no row names
    Formula formula;
    const char* section;
    uint32_t d;
  };
  constexpr uint32_t kAny = 0x1234;
  const Row rows[] = {
      {29, 1, 0x3F000, 0xA000, 0xB0000, kSPtrPlus, "UPX0", 0x48A00},
      {29, 2, kAny, 0x3A000, 0x94000, kSPtrPlus, "UPX0", 0x4D000},
      {29, 8, 0x38000, 0x6000, 0x98000, kLEndPlus, nullptr, 0x12000},
      {29, 10, 0x73000, 0x46E00, 0x9D000, kSizeMinus, nullptr, 0x71BDC},
      {29, 11, 0x66000, 0x1A400, 0x8D000, kLPtrMinus, nullptr, 0x11E00},
      {29, 13, 0x66000, 0x2E600, 0x8D000, kLPtrPlus, nullptr, 0x9400},
      {29, 17, 0x71A00, 0x3D200, 0x8F000, kSPtrPlus, ".rsrc", 0x175A00},
      {29, 20, 0x65200, 0x22DE00, 0x28D000, kSPtrPlus, ".rsrc", 0x35000},
      {29, 21, 0xD4000, 0x46E00, 0x9D000, kLPtrPlus, nullptr, 0},
      {29, 22, kAny, 0x46E00, 0x9D000, kLPtrPlus, nullptr, 0x11E00},
      {29, 27, 0x65200, 0x3D200, 0x8F000, kLEndPlus, nullptr, 0x1E000},
      {29, 33, 0x65200, 0x2FE00, 0x8F000, kSizeMinus, nullptr, 0x183200},
      {29, 35, 0x65200, 0x2FE00, kAny, kLPtrPlus, nullptr, 0x49000},
      {29, 49, 0x65200, 0x3D200, 0x8F000, kSPtrPlus, ".rsrc", 0x218200},
      {29, 50, 0x65200, kAny, 0x8F000, kSPtrPlus, ".rsrc", 0x3BC00},
      {29, 55, 0x65200, 0x3D200, 0x8F000, kSPtrPlus, ".penask", 0x5FA00},
      {29, 56, 0x65200, 0xCEC00, 0x8F000, kSPtrPlus, ".penask", 0x33000},
      {29, 62, 0x65200, 0x3D200, 0x8F000, kSPtrPlus, ".penask", 0x358200},
      {29, 69, 0x30000, 0x6000, 0x98000, kLPtrPlus, nullptr, 0},
      {29, 70, 0x38000, 0x6000, 0x98000, kLPtrMinus, nullptr, 0x3C00},
      {29, 77, 0x38000, 0x6000, 0x98000, kSEndPlus, ".rsrc", 0xF000},
      {29, 80, 0x38000, 0x6000, 0x98000, kSPtrPlus, ".rsrc", 0x19600},
      {29, 82, kAny, 0x50000, 0xA9000, kSizeMinus, nullptr, 0x1B43},
      {29, 90, kAny, 0x50000, 0xA9000, kSizeMinus, nullptr, 0x123B43},
      {29, 92, kAny, 0x3D200, 0x8F000, kLPtrMinus, nullptr, 0x4BA00},
      {29, 99, kAny, 0x3E000, 0x98000, kSPtrPlus, ".RUPX1", 0x11000},
      {29, 108, 0x74800, 0x3FC00, 0x9F000, kSizeMinus, nullptr, 0x18C400},
      {29, 113, 0xE3200, 0x2FE00, kAny, kSPtrPlus, ".rsrc", 0x49000},
      {29, 115, 0x65200, 0x22A00, 0x8F000, kSPtrPlus, ".rrdata", 0x5A200},
      {29, 116, 0x74800, 0x3FC00, 0x9F000, kLEndPlus, nullptr, 0x12A400},
      {29, 117, 0x65200, 0x2FE00, kAny, kLPtrPlus, nullptr, 0x35000},
      {30, 1, 0x75000, 0x38000, 0x9C000, kSPtrPlus, ".rsrc", 0xCA00},
      {30, 5, 0x74800, 0x3FC00, 0x9F000, kSPtrPlus, ".rsrc", 0x27DC00},
      {30, 6, 0x74800, 0x3FC00, 0x9F000, kLEndPlus, nullptr, 0x1E8000},
      {30, 7, 0x74800, 0x3FC00, 0x9F000, kLPtrPlus, nullptr, 0x304000},
      {30, 9, 0x10000, 0x3000, 0x13000, kSizeMinus, nullptr, 0x2FE0},
      {30, 16, 0x7BE00, 0x26C00, 0xA2000, kLPtrMinus, nullptr, 0x2EE00},
      {30, 19, 0x7BE00, 0x35600, 0xA2000, kLPtrPlus, nullptr, 0},
      {30, 24, 0x8B200, 0x19C00, 0xA5000, kSPtrMinus, ".rsrc", 0x66400},
      {30, 27, 0x7BE00, 0xC2A00, 0xA2000, kSizeMinus, nullptr, 0x17600},
      {30, 43, 0x7BE00, 0x29400, 0xA2000, kSPtrPlus, ".rsrc", 0x1B000},
      {30, 52, 0x7BE00, 0x12800, 0xA5000, kLEndPlus, nullptr, 0x138000},
      {30, 58, 0x7BE00, 0x12800, 0xA5000, kSPtrPlus, ".rsrc", 0x4F000},
      {30, 62, 0x12B400, 0xD1600, 0xA2000, kSPtrPlus, ".rsrc", 0x4B200},
      {30, 69, 0x107E00, 0x15D600, 0xA2000, kSPtrPlus, ".rsrc", 0x36200},
      {30, 71, 0x65200, 0x12FE00, 0x18F000, kSPtrPlus, ".rsrc", 0x35000},
      {30, 75, 0x60800, 0x22A00, 0x8F000, kSizeMinus, nullptr, 0x71C00},
      {30, 76, kAny, 0x9E200, 0x8F000, kSizeMinus, nullptr, 0x839DC},
  };
  // Sections 1 to 5 carry the names the tables use (".rupx1" in another
  // case: names are looked up ignoring case); section 7 is the last raw one.
  const struct {
    const char* name;
    uint32_t pointer;
  } named[] = {{".rsrc", 0x70000}, {"UPX0", 0x20000}, {".penask", 0x30000},
               {".rrdata", 0x40000}, {".rupx1", 0x50000}};
  constexpr uint32_t kSize = 0x500000;
  for (const Row& r : rows) {
    PeBuilder b = Make({r.entry, r.entry == 29 ? std::vector<int>{0, 0, 0} : std::vector<int>{0, 0},
                        r.code, r.init, r.rsrc, 8});
    for (size_t i = 0; i < std::size(named); ++i) {
      b.sections[i + 1].name = SectionName(named[i].name);
      b.sections[i + 1].pointerToRawData = named[i].pointer;
    }
    b.sections.back().pointerToRawData = 0x100000;
    b.finalSize = kSize;
    b.Build();
    uint32_t sectionPtr = 0, sectionEnd = 0;
    if (r.section) {
      size_t i = 0;
      while (i < std::size(named) && strcasecmp(named[i].name, r.section) != 0) ++i;
      ASSERT_LT(i, std::size(named)) << r.section;
      sectionPtr = b.sections[i + 1].outPointerToRawData;
      sectionEnd = sectionPtr + b.sections[i + 1].outSizeOfRawData;
    }
    uint32_t x = 0;
    switch (r.formula) {
      case kSizeMinus: x = kSize - r.d; break;
      case kLPtrPlus: x = LastPtr(b) + r.d; break;
      case kLPtrMinus: x = LastPtr(b) - r.d; break;
      case kLEndPlus: x = LastEnd(b) + r.d; break;
      case kSPtrPlus: x = sectionPtr + r.d; break;
      case kSPtrMinus: x = sectionPtr - r.d; break;
      case kSEndPlus: x = sectionEnd + r.d; break;
    }
    b.PokeU32(x, 0xBE4B48A3);
    Verdict v = Detect(r.entry, b);
    EXPECT_EQ(v.accepted, 1) << "entry " << r.entry << " row " << r.row;
    EXPECT_EQ(v.result.offset, x) << "entry " << r.entry << " row " << r.row;
  }
}

}  // namespace
}  // namespace vxtest

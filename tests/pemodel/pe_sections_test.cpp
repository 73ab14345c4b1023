// Sections, the twelve roles, RVA mapping, entry bytes, overlay and ReadAt.
#include <gtest/gtest.h>

#include "peio/read_at.h"
#include "pemodel/pe_headers.h"
#include "pemodel/pe_sections.h"
#include "tests/pemodel/model_fixture.h"

namespace vxtest {
namespace {

// A builder whose only sections are the ones a test places.
PeBuilder Bare() {
  PeBuilder b;
  b.sections.clear();
  b.opt.addressOfEntryPoint = 0x1000;
  b.finalSize = 0x4000;
  return b;
}

struct RawBaseCase {
  uint32_t fileAlignment;
  uint16_t subsystem;
  uint32_t pointer;
  uint32_t rawBase;
};

class RawBaseTest : public testing::TestWithParam<RawBaseCase> {};

TEST_P(RawBaseTest, RoundsThePointerDownByTheAlignmentCutTo512) {
  const RawBaseCase& c = GetParam();
  PeBuilder b = Bare();
  b.opt.fileAlignment = c.fileAlignment;
  b.opt.subsystem = c.subsystem;
  b.Place(".text", 0x1000, 0x800, c.pointer, 0x800, kScnText);
  Model m(b);
  int32_t index = 9;
  EXPECT_EQ(ImageMapRva(m.get(), 0x1010, 1, &index), static_cast<int32_t>(c.rawBase + 0x10));
  EXPECT_EQ(index, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, RawBaseTest,
    testing::Values(RawBaseCase{0x1000, 2, 0x400, 0x400},  // 0x1000 is cut to 512
                    RawBaseCase{0x1000, 2, 0x3FF, 0x200}, RawBaseCase{0x200, 2, 0x3FF, 0x200},
                    RawBaseCase{0x200, 1, 0x3FF, 0x3FF},  // native: not rounded
                    RawBaseCase{0x80, 2, 0x3FF, 0x380}, RawBaseCase{0x200, 2, 0x1234, 0x1200}));

TEST(ImageMapRva, ThePassesInTurn) {
  PeBuilder b = Bare();
  b.Place(".a", 0x1000, 0x180, 0x400, 0x100);   // extent 0x180
  b.Place(".b", 0x2000, 0x10, 0x600, 0x200);    // extent 0x200: the raw size
  b.Place(".c", 0x3000, 0x200, 0x800, 0x200);   // the last section, ending at 0x3200
  Model m(b);
  struct {
    uint32_t rva;
    int32_t excluded;
    int32_t offset;
    int32_t index;
  } cases[] = {
      {0x1010, 1, 0x410, 0},   // pass 1
      {0x21FF, 1, 0x7FF, 1},   // extent is the larger of the two sizes
      {0x2200, 1, -1, -1},     // the end of an inner section is outside
      {0x3200, 1, 0xA00, 2},   // the end of the last section is inside (pass 2)
      {0x3201, 1, -1, -1},     // pass 3 rounds it to 0x3200: outside
      {0x80, 0, 0x80, -1},     // below every section: the headers map to themselves
      {0x80, 1, -1, -1},       // ... unless they are excluded
      {0x1190, 1, 0x590, 0},   // pass 3: 0x1190 rounded down to 0x1000 lies in .a
      {0x1190, 0, 0x590, 0},
      {0x0FFF, 0, 0xFFF, -1},
      {0xFFFFFFFF, 0, -1, -1},
  };
  for (const auto& c : cases) {
    int32_t index = 9;
    EXPECT_EQ(ImageMapRva(m.get(), c.rva, c.excluded, &index), c.offset) << std::hex << c.rva;
    EXPECT_EQ(index, c.index) << std::hex << c.rva;
  }
  EXPECT_EQ(ImageRvaToOffset(m.get(), 0x80), 0x80);
}

TEST(ImageMapRva, OverlapsGoToTheHighestIndexAndEmptySectionsNeverMatch) {
  PeBuilder b = Bare();
  b.Place(".a", 0x1000, 0x1000, 0x400, 0x1000);
  b.Place(".b", 0x1800, 0x100, 0x2000, 0x200);
  b.Place(".bss", 0x1900, 0x1000, 0, 0);
  b.Place(".c", 0x5000, 0x100, 0x2200, 0x200);
  Model m(b);
  EXPECT_EQ(ImageRvaToOffset(m.get(), 0x1810), 0x2010);
  EXPECT_EQ(ImageRvaToOffset(m.get(), 0x1A10), 0x400 + 0xA10);  // .bss is skipped
  EXPECT_EQ(ImageRvaToOffset(m.get(), 0x3000), -1);
}

TEST(ImageMapRva, ASectionReachingPastTheTopHoldsTheAddressesUpToIt) {
  PeBuilder b = Bare();
  b.Place(".top", 0xFFFFF000, 0x2000, 0x400, 0x2000);
  b.Place(".c", 0x1000, 0x100, 0x2400, 0x200);
  Model m(b);
  EXPECT_EQ(ImageRvaToOffset(m.get(), 0xFFFFF800), 0xC00);
  EXPECT_EQ(ImageRvaToOffset(m.get(), 0xFFFFFFFE), 0x400 + 0xFFE);
}

TEST(ImageMapRva, NoSectionsMapsEveryRvaToItselfOrNothing) {
  PeBuilder b = Bare();
  Model m(b);
  EXPECT_EQ(ImageSectionCount(m.get()), 0);
  EXPECT_EQ(LoadImageSectionTable(m.get()), 1);
  EXPECT_EQ(m->sectionTable, nullptr);
  EXPECT_EQ(ImageRvaToOffset(m.get(), 0x1234), 0x1234);
  EXPECT_EQ(ImageMapRva(m.get(), 0x1234, 1, nullptr), -1);
  ASSERT_EQ(ComputeSectionRoles(m.get()), 1);
  for (int32_t role : m->sectionRoles) EXPECT_EQ(role, -1);
  EXPECT_EQ(ImageOverlayOffset(m.get()), -1);
}

// File size 0x4000: a PointerToRawData of 0x4000 or more is not raw.
TEST(SectionRoles, EachRoleByTheRules) {
  PeBuilder b = Bare();
  b.Place(".text", 0x1000, 0x300, 0x400, 0x400, kScnText);  // 0: entry, extent 0x400
  b.Place(".bss", 0x2000, 0x80, 0, 0);                      // 1: empty, extent 0x80
  b.Place(".data", 0x3000, 0x2000, 0x800, 0x200);           // 2: extent 0x2000
  b.Place(".code2", 0x6000, 0x80, 0xA00, 0x200, kScnText);  // 3: extent 0x200
  b.Place(".tls", 0x7000, 0x40, 0, 0);                      // 4: empty, extent 0x40
  b.Place(".far", 0x8000, 0x2000, 0x10000, 0x200);          // 5: beyond the file
  b.opt.addressOfEntryPoint = 0x1010;
  Model m(b);
  ASSERT_EQ(ComputeSectionRoles(m.get()), 1);
  const int32_t expected[kSectionRoleCount] = {
      0,  // FirstSection
      1,  // FirstEmptySection
      0,  // FirstRawSection
      5,  // LastSection
      4,  // LastEmptySection
      3,  // LastRawSection: .far lies beyond the file
      0,  // EntrySection
      5,  // HighestRawPointerSection
      // LowestRawPointerSection: 0 (0x400), then .bss (0), which is replaced
      // by .data because its value is 0, then .tls (0), then .far.
      5,
      4,  // SmallestSection: 0x40
      2,  // LargestSection: 0x2000 (first of the two)
      3,  // OtherCodeSection: the entry section is the first executable one
  };
  for (int32_t r = 0; r < kSectionRoleCount; ++r) {
    EXPECT_EQ(m->sectionRoles[r], expected[r]) << "role " << r;
  }
  PeSectionHeader h;
  int32_t index = -1, offset = -1;
  char name[9];
  ASSERT_EQ(ImageSectionByRole(m.get(), LargestSection, &h, &index, name, &offset), 1);
  EXPECT_EQ(index, 2);
  EXPECT_STREQ(name, ".data");
  EXPECT_EQ(offset, static_cast<int32_t>(b.Section(2).outHeaderOffset));
  EXPECT_EQ(h.VirtualSize, 0x2000u);
}

TEST(SectionRoles, FallBacksAndMissingRoles) {
  {
    // Entry in the headers, one executable raw section, no empty one.
    PeBuilder b = Bare();
    b.Place(".text", 0x1000, 0x100, 0x400, 0x200, kScnText);
    b.Place(".data", 0x2000, 0x100, 0x600, 0x200);
    b.opt.addressOfEntryPoint = 0x100;
    Model m(b);
    ASSERT_EQ(ComputeSectionRoles(m.get()), 1);
    EXPECT_EQ(m->sectionRoles[FirstEmptySection], -1);
    EXPECT_EQ(m->sectionRoles[LastEmptySection], -1);
    EXPECT_EQ(m->sectionRoles[EntrySection], -1);
    EXPECT_EQ(m->sectionRoles[OtherCodeSection], 0);
    EXPECT_EQ(ImageSectionHeaderByRole(m.get(), EntrySection, nullptr), 0);
    PeSectionHeader h;
    EXPECT_EQ(ImageSectionHeaderByRole(m.get(), EntrySection, &h), 0);
    EXPECT_EQ(ImageSectionHeaderByRole(m.get(), 12, &h), 0);
    EXPECT_EQ(ImageSectionHeaderByRole(m.get(), -1, &h), 0);
  }
  {
    // No section has an extent: smallest and largest fall back to the first
    // raw section, which does not exist either. The entry maps nowhere.
    PeBuilder b = Bare();
    b.Place(".a", 0x1000, 0, 0, 0);
    b.Place(".b", 0x2000, 0, 0, 0);
    b.opt.addressOfEntryPoint = 0x9000;
    Model m(b);
    ASSERT_EQ(ComputeSectionRoles(m.get()), 1);
    EXPECT_EQ(m->sectionRoles[SmallestSection], -1);
    EXPECT_EQ(m->sectionRoles[LargestSection], -1);
    EXPECT_EQ(m->sectionRoles[FirstRawSection], -1);
    EXPECT_EQ(m->sectionRoles[EntrySection], -1);
    EXPECT_EQ(m->sectionRoles[FirstEmptySection], 0);
    EXPECT_EQ(m->sectionRoles[LastEmptySection], 1);
    EXPECT_EQ(m->sectionRoles[HighestRawPointerSection], 1);
    EXPECT_EQ(m->sectionRoles[LowestRawPointerSection], 1);
    EXPECT_EQ(m->sectionRoles[OtherCodeSection], -1);
  }
  {
    // The entry section is the only executable one: no other code section.
    // A negative pointer loses against the start value -1 of the highest.
    PeBuilder b = Bare();
    b.Place(".text", 0x1000, 0x100, 0x400, 0x200, kScnText);
    b.Place(".neg", 0x2000, 0x100, 0x80000000, 0x200);
    Model m(b);
    ASSERT_EQ(ComputeSectionRoles(m.get()), 1);
    EXPECT_EQ(m->sectionRoles[EntrySection], 0);
    EXPECT_EQ(m->sectionRoles[OtherCodeSection], -1);
    EXPECT_EQ(m->sectionRoles[HighestRawPointerSection], 0);
    EXPECT_EQ(m->sectionRoles[LowestRawPointerSection], 1);  // signed: the lowest
  }
}

TEST(SectionTable, AccessorsCopyHeaderNameAndOffset) {
  PeBuilder b;
  b.AddSection("12345678", Bytes(0x10, 1));  // a name of all 8 bytes
  Model m(b);
  ASSERT_EQ(ImageSectionCount(m.get()), 2);
  char name[9];
  std::memset(name, 'x', sizeof name);
  int32_t offset = 0;
  PeSectionHeader h;
  ASSERT_EQ(ImageSection(m.get(), 1, &h, name, &offset), 1);
  EXPECT_STREQ(name, "12345678");
  EXPECT_EQ(offset, static_cast<int32_t>(b.Section(1).outHeaderOffset));
  EXPECT_EQ(h.PointerToRawData, b.Section(1).outPointerToRawData);
  EXPECT_EQ(ImageSectionTableOffset(m.get()), static_cast<int32_t>(b.layout.sectionTableOffset));
  EXPECT_EQ(ImageSection(m.get(), 1, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ImageSection(m.get(), 2, &h, nullptr, nullptr), 0);
  EXPECT_EQ(ImageSection(m.get(), -1, &h, nullptr, nullptr), 0);
  EXPECT_EQ(ImageSectionHeader(m.get(), 0, nullptr), 0);
  ASSERT_EQ(ImageSectionHeader(m.get(), 0, &h), 1);
  EXPECT_EQ(std::memcmp(h.Name, ".text", 5), 0);
}

TEST(SectionTable, OffsetWithoutSizeOfOptionalHeaderUsesTheCutDirectoryCount) {
  for (int32_t width : {1, 2}) {
    PeBuilder b = width == 1 ? PeBuilder() : PeBuilder::Pe32Plus();
    b.file.sizeOfOptionalHeader = 0;
    b.opt.numberOfRvaAndSizes = 0x20;
    Model m(b, width);
    const int32_t expected = ImageOptionalHeaderOffset(m.get()) + (width == 1 ? 96 : 112) + 128;
    EXPECT_EQ(ImageSectionTableOffset(m.get()), expected) << width;
  }
}

TEST(SectionTable, ATableThatRunsPastTheEndFailsForGood) {
  for (uint16_t count : {uint16_t{3}, uint16_t{0xFFFF}}) {
    PeBuilder b;
    b.AddSection(".data", Bytes(0x10, 1));
    b.file.numberOfSections = count;
    Bytes file = b.Build();
    file.resize(b.Section(1).outHeaderOffset + 20);  // the second header is cut short
    Model m(file);
    EXPECT_EQ(ImageSectionCount(m.get()), count);
    EXPECT_EQ(LoadImageSectionTable(m.get()), 0);
    const int reads = m.file.reads;
    EXPECT_EQ(LoadImageSectionTable(m.get()), 0);
    EXPECT_EQ(ComputeSectionRoles(m.get()), 0);
    EXPECT_EQ(ImageSectionHeader(m.get(), 0, nullptr), 0);
    EXPECT_EQ(ImageRvaToOffset(m.get(), 0x1000), -1);
    EXPECT_EQ(m.file.reads, reads);
    EXPECT_EQ(m->sectionTable, nullptr);
  }
}

TEST(SectionTable, FailedAllocationFailsThePieceForGood) {
  PeBuilder b;
  Model m(b);
  ASSERT_EQ(ImageFileHeader(m.get(), nullptr), 1);
  ZvTestFailAllocation(1);
  EXPECT_EQ(LoadImageSectionTable(m.get()), 0);
  ZvTestFailAllocation(0);
  EXPECT_EQ(LoadImageSectionTable(m.get()), 0);
}

TEST(EntryPoint, OffsetBytesAndOverlay) {
  PeBuilder b;
  b.overlay = Bytes(50, 0xEE);
  Model m(b);
  const SectionDef& text = b.Section(0);
  EXPECT_EQ(ImageEntryPointOffset(m.get()), static_cast<int32_t>(text.outPointerToRawData));
  EXPECT_EQ(ImageOverlayOffset(m.get()),
            static_cast<int32_t>(text.outPointerToRawData + text.outSizeOfRawData));
  uint8_t bytes[kEntryBytesSize];
  int32_t count = 3;
  ASSERT_EQ(ImageEntryBytes(m.get(), bytes, &count), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(bytes[0], 0x33);
  EXPECT_EQ(bytes[2], 0xC3);
  count = kEntryBytesSize;
  ASSERT_EQ(ImageEntryBytes(m.get(), bytes, &count), 1);
  EXPECT_EQ(count, m.file.size() - static_cast<int32_t>(text.outPointerToRawData));
  EXPECT_GT(count, 50);
  EXPECT_EQ(ImageEntryBytes(m.get(), nullptr, &count), 0);
  EXPECT_EQ(ImageEntryBytes(m.get(), bytes, nullptr), 0);
}

TEST(EntryPoint, HundredBytesBeforeTheEndGiveHundredBytes) {
  PeBuilder b = Bare();
  b.Place(".text", 0x1000, 0x3C00, 0x400, 0x3C00, kScnText);  // raw data up to the end
  b.opt.addressOfEntryPoint = 0x1000 + 0x4000 - 0x400 - 100;
  Model m(b);
  uint8_t bytes[kEntryBytesSize];
  int32_t count = kEntryBytesSize;
  ASSERT_EQ(ImageEntryBytes(m.get(), bytes, &count), 1);
  EXPECT_EQ(count, 100);
  EXPECT_EQ(m->entryBytesCount, 100);
  count = -5;
  ASSERT_EQ(ImageEntryBytes(m.get(), bytes, &count), 1);
  EXPECT_EQ(count, 0);
}

TEST(EntryPoint, UnmappedEntryIsCachedAsNone) {
  PeBuilder b;
  b.opt.addressOfEntryPoint = 0x00F00000;
  Model m(b);
  EXPECT_EQ(ImageEntryPointOffset(m.get()), -1);
  EXPECT_EQ(ImageEntryPointOffset(m.get()), -1);
  int32_t count = 8;
  uint8_t bytes[8];
  EXPECT_EQ(ImageEntryBytes(m.get(), bytes, &count), 0);
}

TEST(Overlay, RawDataEndingBeyondTheFileHasNone) {
  for (uint32_t raw : {0x4000u, 0xFFFFFE00u}) {  // the second would wrap a 32-bit sum
    PeBuilder b = Bare();
    b.Place(".text", 0x1000, 0x100, 0x400, raw, kScnText);
    Model m(b);
    EXPECT_EQ(ImageOverlayOffset(m.get()), -1) << raw;
  }
  PeBuilder b = Bare();
  b.Place(".text", 0x1000, 0x100, 0x400, 0x3C00, kScnText);  // ends at the file's end
  Model m(b);
  EXPECT_EQ(ImageOverlayOffset(m.get()), 0x4000);
}

TEST(ReadAt, ZeroFillsTheWholeBufferAndReadsWhatIsWanted) {
  PeBuilder b;
  b.overlay = Bytes(200, 0xAB);
  WrappedFile f(b.Build());
  Bytes buffer(4096, 0xCC);
  int32_t count = -7;
  const int32_t at = f.size - 200;
  ASSERT_EQ(ReadAt(f.object, f.handle, f.size, at, 64, 4096, buffer.data(), &count, 1), 1);
  EXPECT_EQ(count, 64);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(buffer[i], i < 64 ? 0xAB : 0) << i;
  // More is wanted than the file holds.
  ASSERT_EQ(ReadAt(f.object, f.handle, f.size, f.size - 10, 64, 4096, buffer.data(), &count, 1),
            1);
  EXPECT_EQ(count, 10);
  // The buffer size bounds the read.
  ASSERT_EQ(ReadAt(f.object, f.handle, f.size, at, 64, 16, buffer.data(), &count, 1), 1);
  EXPECT_EQ(count, 16);
  // By RVA: the entry point's bytes.
  const uint32_t entry = b.Section(0).outVirtualAddress;
  ASSERT_EQ(ReadAt(f.object, f.handle, f.size, static_cast<int32_t>(entry), 3, 16, buffer.data(),
                   &count, 0),
            1);
  EXPECT_EQ(buffer[0], 0x33);
  EXPECT_EQ(count, 3);
}

TEST(ReadAt, Refusals) {
  PeBuilder b;
  WrappedFile f(b.Build());
  uint8_t buffer[16];
  int32_t count = 0;
  EXPECT_EQ(ReadAt(f.object, f.handle, f.size, f.size, 4, 16, buffer, &count, 1), 0);
  EXPECT_EQ(ReadAt(f.object, f.handle, f.size, -1, 4, 16, buffer, &count, 1), 0);
  EXPECT_EQ(ReadAt(f.object, f.handle, f.size, 0, -1, 16, buffer, &count, 1), 0);
  EXPECT_EQ(ReadAt(f.object, f.handle, f.size, 0, 4, 16, nullptr, &count, 1), 0);
  EXPECT_EQ(ReadAt(f.object, f.handle, f.size, 0, 4, 16, buffer, nullptr, 1), 0);
  EXPECT_EQ(ReadAt(f.object, f.handle, f.size, 0, 0, 16, buffer, &count, 1), 0);  // nothing read
  EXPECT_EQ(ReadAt(f.object, f.handle, f.size, 0x00F00000, 4, 16, buffer, &count, 0), 0);
  // No file object, and a negative buffer size, which the zero-fill would
  // take as some 4 GiB.
  EXPECT_EQ(ReadAt(nullptr, f.handle, f.size, 0, 4, 16, buffer, &count, 1), 0);
  EXPECT_EQ(ReadAt(f.object, f.handle, f.size, 0, 4, -1, buffer, &count, 1), 0);
  MemoryFile missing(Bytes(100, 1));
  missing.missSeekAt = 10;
  EXPECT_EQ(ReadAt(missing.object(), missing.handle(), 100, 10, 4, 16, buffer, &count, 1), 0);
}

}  // namespace
}  // namespace vxtest

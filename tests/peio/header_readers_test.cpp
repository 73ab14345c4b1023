// The header readers over built fixtures: derived offsets, the zero rules,
// where each reader leaves the file position, the three-pass RVA lookup and
// its conversion rules, and files whose headers lie or are cut short.
#include "peio/header_readers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/installed.h"
#include "tests/support/pe_builder.h"

namespace {

using vxtest::Bytes;
using vxtest::PeBuilder;
using vxtest::SectionDef;
using vxtest::WrappedFile;

constexpr int32_t kParked = 7;  // a position no reader would choose by itself

Bytes HeaderBytes(const Bytes& file, uint32_t offset) {
  return Bytes(file.begin() + offset, file.begin() + offset + pe::kSectionHeaderSize);
}

// ---- DOS header and derived offsets -------------------------------------------

TEST(DosHeader, ShortFilesFailAndLeaveThePositionAtTheEnd) {
  for (uint32_t size : {0u, 1u, 63u}) {
    SCOPED_TRACE(size);
    Bytes bytes(size, 0x41);
    WrappedFile f(bytes);
    uint8_t dos[64] = {};
    f.Seek(kParked);
    EXPECT_EQ(ReadDosHeader(f.object, f.handle, dos), 0);
    EXPECT_EQ(f.Tell(), static_cast<int32_t>(size));
    EXPECT_EQ(PeHeaderOffset(f.object, f.handle), 0);
  }
  Bytes bytes(64, 0);
  bytes[60] = 0x44;
  bytes[63] = 0x80;
  WrappedFile f(bytes);
  uint8_t dos[64] = {};
  f.Seek(kParked);
  EXPECT_EQ(ReadDosHeader(f.object, f.handle, dos), 1);
  EXPECT_EQ(f.Tell(), kParked);
  EXPECT_EQ(dos[60], 0x44);
  EXPECT_EQ(PeHeaderOffset(f.object, f.handle), static_cast<int32_t>(0x80000044u));
}

// Without a whole DOS header e_lfanew counts as 0: the file header is taken
// from offset 4, the optional header from 24.
TEST(DosHeader, ShortFileHeadersAreTakenFromOffsetFour) {
  Bytes bytes(60);
  for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  WrappedFile f(bytes);
  uint8_t fh[20] = {};
  f.Seek(kParked);
  EXPECT_EQ(ReadFileHeader(f.object, f.handle, fh), 1);
  EXPECT_EQ(f.Tell(), kParked);  // restored even though the DOS read fell short
  EXPECT_EQ(fh[0], 4);
  EXPECT_EQ(fh[19], 23);
  EXPECT_EQ(SectionCount(f.object, f.handle), 0x0706);
  uint8_t oh[96] = {};
  EXPECT_EQ(ReadOptionalHeader32(f.object, f.handle, oh), 1);
  EXPECT_EQ(oh[0], 24);
  EXPECT_EQ(oh[35], 59);
  EXPECT_EQ(oh[36], 0);  // past the end: left as the caller zeroed it
}

// e_lfanew values whose headers lie outside the file, or whose derived
// offsets wrap: the readers read what lies there, or nothing, and never
// something from elsewhere.
TEST(DosHeader, LfanewOutsideTheFile) {
  struct Case {
    uint32_t lfanew;
    int32_t sectionCount;  // what the file header at e_lfanew + 4 says
    int32_t optionalAt;    // where e_lfanew + 24 lands inside the file, or -1
    uint32_t table;        // the section table offset
  };
  const Case cases[] = {
      // +4 and +24 are negative: nothing is read, the counts are 0.
      {0x7FFFFFFF, 0, -1, 0x7FFFFFFFu + 24 + 96},
      // +4 is negative, +24 wraps to 8; NumberOfRvaAndSizes (at 100) is 0.
      {0xFFFFFFF0, 0, 8, 8 + 96},
      // +4 wraps to 0: NumberOfSections is the u16 at 2, SizeOfOptionalHeader
      // the u16 at 16 (e_sp, 0xB8).
      {0xFFFFFFFC, 0x5A4D, 20, 20 + 0xB8},
      {0x00100000, 0, -1, 0x00100000 + 24 + 96},  // past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lfanew);
    PeBuilder b;
    b.PokeU32(0x3C, c.lfanew);
    b.PokeU16(2, 0x5A4D);
    Bytes bytes = b.Build();
    WrappedFile f(bytes);
    // Parked where a read that ignored a failed seek would take 0xFFFF
    // (e_maxalloc) as NumberOfSections.
    constexpr int32_t kOnMaxAlloc = 0x0A;
    f.Seek(kOnMaxAlloc);
    EXPECT_EQ(PeHeaderOffset(f.object, f.handle), static_cast<int32_t>(c.lfanew));
    EXPECT_EQ(SectionCount(f.object, f.handle), c.sectionCount);
    EXPECT_EQ(f.Tell(), kOnMaxAlloc);
    uint8_t oh[112] = {};
    EXPECT_EQ(ReadOptionalHeader64(f.object, f.handle, oh), 1);
    EXPECT_EQ(f.Tell(), kOnMaxAlloc);
    EXPECT_EQ(SectionTableOffset(f.object, f.handle), static_cast<int32_t>(c.table));
    EXPECT_EQ(EntryPointRva(f.object, f.handle),
              c.optionalAt < 0 ? 0u : vxtest::GetU32(bytes, c.optionalAt + 16));
    if (c.sectionCount != 0) continue;
    uint8_t header[40] = {};
    EXPECT_EQ(FindLastRawSection(f.object, f.handle, header), 0);
    EXPECT_EQ(RvaToOffset(f.object, f.handle, 0x1234), 0x1234);  // no sections
  }
}

TEST(SectionTableOffset, FromSizeOfOptionalHeaderOrTheDirectoryCount) {
  struct Case {
    uint16_t sizeOfOptionalHeader;
    uint32_t rvaAndSizes;
    uint32_t expectedFromOptional;  // table offset - optional header offset
  };
  const Case cases[] = {
      {0xE0, 16, 0xE0},
      {0x10, 16, 0x10},  // believed, even when it cuts into the header
      {0, 16, 96 + 128},
      {0, 0, 96},
      {0, 0x90000010, 96 + 0x80000080u},  // 8 * count wraps
      {0xFFFF, 5, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rvaAndSizes);
    PeBuilder b;
    b.file.sizeOfOptionalHeader = c.sizeOfOptionalHeader;
    b.opt.numberOfRvaAndSizes = c.rvaAndSizes;
    const Bytes bytes = b.Build();
    WrappedFile f(bytes);
    const uint32_t expected = b.layout.optionalHeaderOffset + c.expectedFromOptional;
    EXPECT_EQ(SectionTableOffset(f.object, f.handle), static_cast<int32_t>(expected));
    // Header i is 40 * i further, with the position left there when it lands.
    const int32_t second = SectionHeaderOffset(f.object, f.handle, 1);
    if (static_cast<int32_t>(expected + 40) >= 0) {
      EXPECT_EQ(second, static_cast<int32_t>(expected + 40));
      EXPECT_EQ(f.Tell(), second);
    } else {
      EXPECT_EQ(second, -1);
    }
  }
}

// ---- where each reader leaves the position ------------------------------------------

TEST(Position, RestoringReadersAndTheOnesThatMoveIt) {
  PeBuilder b;
  b.AddSection(".data", Bytes(0x20, 1));
  b.AddSection(".rsrc", Bytes(0x20, 2));
  const Bytes bytes = b.Build();
  const int32_t table = static_cast<int32_t>(b.layout.sectionTableOffset);
  const int32_t optional = static_cast<int32_t>(b.layout.optionalHeaderOffset);
  WrappedFile f(bytes);
  uint8_t buffer[128] = {};
  uint8_t header[40] = {};
  uint8_t name[9] = {};
  int32_t index = -1;
  struct Case {
    const char* reader;
    std::function<void()> call;
    int32_t position;  // kParked: restored
  };
  const Case cases[] = {
      {"ReadDosHeader", [&] { (void)ReadDosHeader(f.object, f.handle, buffer); }, kParked},
      {"PeHeaderOffset", [&] { (void)PeHeaderOffset(f.object, f.handle); }, kParked},
      {"ReadFileHeader", [&] { ReadFileHeader(f.object, f.handle, buffer); }, kParked},
      {"SectionCount", [&] { (void)SectionCount(f.object, f.handle); }, kParked},
      {"ReadOptionalHeader32", [&] { ReadOptionalHeader32(f.object, f.handle, buffer); }, kParked},
      {"ReadOptionalHeader64", [&] { ReadOptionalHeader64(f.object, f.handle, buffer); }, kParked},
      {"EntryPointRva", [&] { (void)EntryPointRva(f.object, f.handle); }, kParked},
      {"SectionTableOffset", [&] { (void)SectionTableOffset(f.object, f.handle); }, kParked},
      {"ReadDataDirectories32",
       [&] {
         uint8_t oh[96] = {};
         ReadOptionalHeader32(f.object, f.handle, oh);
         EXPECT_EQ(ReadDataDirectories32(f.object, f.handle, buffer, oh), 1);
       },
       optional + 96 + 128},
      {"SectionHeaderOffset", [&] { (void)SectionHeaderOffset(f.object, f.handle, 2); },
       table + 80},
      {"ReadSectionHeaderByIndex",
       [&] { EXPECT_EQ(ReadSectionHeaderByIndex(f.object, f.handle, 1, header), 1); },
       table + 40},
      {"FindSectionHeaderOffset found",
       [&] { EXPECT_EQ(FindSectionHeaderOffset(f.object, f.handle, ".DATA"), table + 40); },
       table + 80},
      {"FindSectionHeaderOffset missing",
       [&] { EXPECT_EQ(FindSectionHeaderOffset(f.object, f.handle, ".reloc"), -1); },
       table + 120},
      {"FindSectionHeaderByName",
       [&] { EXPECT_EQ(FindSectionHeaderByName(f.object, f.handle, ".text", header), 1); },
       table + 40},
      {"FindLastRawSection",
       [&] { EXPECT_EQ(FindLastRawSection(f.object, f.handle, header), 1); }, table + 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    ASSERT_EQ(f.Seek(kParked), kParked);
    c.call();
    EXPECT_EQ(f.Tell(), c.position);
  }
  // The lookups leave it wherever their last read did; they only have to work
  // from any position.
  for (int32_t start : {0, kParked, static_cast<int32_t>(bytes.size())}) {
    f.Seek(start);
    EXPECT_EQ(RvaToOffset(f.object, f.handle, b.Section(1).Rva(4)),
              static_cast<int32_t>(b.Section(1).FileOffset(4)));
    f.Seek(start);
    EXPECT_EQ(FindSectionByFileOffset(f.object, f.handle, name, b.Section(2).FileOffset(1), &index,
                                      header),
              1);
    EXPECT_EQ(index, 2);
  }
}

// ---- data directories -----------------------------------------------------------------

TEST(DataDirectories, CountDecidesWhetherAndHowMuchIsRead) {
  struct Case {
    bool plus;
    uint32_t count;
    uint32_t written;   // entries the file holds
    uint32_t cutAfter;  // file cut this many bytes into the directories (0: not cut)
    int32_t result;
    uint32_t entriesRead;
  };
  const Case cases[] = {
      {false, 16, 16, 0, 1, 16}, {true, 16, 16, 0, 1, 16},  {false, 0, 16, 0, 1, 0},
      {false, 3, 16, 0, 1, 3},   {false, 17, 16, 0, 0, 0},  {true, 17, 16, 0, 0, 0},
      {false, 0x90000010, 16, 0, 0, 0},
      {false, 16, 16, 100, 0, 12},  // 100 bytes arrive: 12 whole entries and half of one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.plus << " " << c.count << " " << c.cutAfter);
    PeBuilder b = c.plus ? PeBuilder::Pe32Plus() : PeBuilder();
    b.opt.numberOfRvaAndSizes = c.count;
    b.opt.directoriesWritten = c.written;
    for (uint32_t i = 0; i < 16; ++i) b.SetDirectory(i, 0x1000 * (i + 1), i + 1);
    if (c.cutAfter) {
      b.Build();
      b.finalSize = b.layout.directoriesOffset + c.cutAfter;
    }
    const Bytes bytes = b.Build();
    WrappedFile f(bytes);
    uint8_t dirs[128];
    std::memset(dirs, 0xCC, sizeof dirs);
    int32_t result;
    if (c.plus) {
      uint8_t oh[112] = {};
      ReadOptionalHeader64(f.object, f.handle, oh);
      result = ReadDataDirectories64(f.object, f.handle, dirs, oh);
    } else {
      uint8_t oh[96] = {};
      ReadOptionalHeader32(f.object, f.handle, oh);
      result = ReadDataDirectories32(f.object, f.handle, dirs, oh);
    }
    EXPECT_EQ(result, c.result);
    for (uint32_t i = 0; i < 16; ++i) {
      if (i < c.entriesRead) {
        EXPECT_EQ(pe::DdVirtualAddress(dirs, i), 0x1000 * (i + 1)) << i;
        EXPECT_EQ(pe::DdSize(dirs, i), i + 1) << i;
      } else if (!c.cutAfter) {
        EXPECT_EQ(pe::DdVirtualAddress(dirs, i), 0xCCCCCCCCu) << "entry " << i << " was written";
      }
    }
  }
}

// ---- RVA to file offset ---------------------------------------------------------------

// The layout of most rows: .text at 0x1000 (raw at 0x400), .data at 0x3000
// (raw at 0x800) with a gap between them, .last at 0x6000 (raw at 0xC00).
struct RvaCase {
  const char* what;
  std::function<void(PeBuilder&)> edit;
  uint32_t rva;
  int32_t expected;
};

PeBuilder ThreeSections() {
  PeBuilder b;
  b.sections.clear();
  b.Place(".text", 0x1000, 0x200, 0x400, 0x200);
  b.Place(".data", 0x3000, 0x180, 0x800, 0x180);
  b.Place(".last", 0x6000, 0x100, 0xC00, 0x200);
  b.opt.addressOfEntryPoint = 0x1000;
  return b;
}

TEST(RvaToOffset, ThreePassesAndTheirRules) {
  auto nothing = [](PeBuilder&) {};
  const RvaCase cases[] = {
      {"inside the first section", nothing, 0x1010, 0x410},
      {"inside the last", nothing, 0x60F0, 0xCF0},
      {"end of the last section, included (pass 2)", nothing, 0x6200, 0xE00},
      {"end of a middle section excluded", nothing, 0x1200, -1},
      {"pass 3: rounded down to 512 lands inside .data", nothing, 0x3190, 0x990},
      {"pass 3 with SectionAlignment 0x80 does not reach back", [](PeBuilder& b) {
         b.opt.sectionAlignment = 0x80;
       }, 0x3190, -1},
      {"below every section: the RVA itself", nothing, 0x0FFF, 0x0FFF},
      {"in the headers", nothing, 0x10, 0x10},
      {"in a gap", nothing, 0x2000, -1},
      {"beyond everything", nothing, 0x7000, -1},
      {"a SizeOfRawData 0 header lowers the lowest address", [](PeBuilder& b) {
         b.Place(".bss", 0x800, 0x400, 0, 0);
       }, 0x900, -1},
      {"and is never matched itself", [](PeBuilder& b) {
         b.Place(".bss", 0x7000, 0x400, 0, 0);
       }, 0x7010, -1},
      {"Subsystem 1 keeps raw starts unrounded", [](PeBuilder& b) {
         b.opt.subsystem = 1;
         b.Section(0).pointerToRawData = 0x410;
       }, 0x1010, 0x420},
      {"otherwise they round down to min(FileAlignment, 512)", [](PeBuilder& b) {
         b.Section(0).pointerToRawData = 0x410;
       }, 0x1010, 0x410},
      {"FileAlignment 0x1000 rounds to 512", [](PeBuilder& b) {
         b.opt.fileAlignment = 0x1000;
         b.Section(0).pointerToRawData = 0x5F0;
       }, 0x1010, 0x410},
      {"FileAlignment 0x80 rounds to 128", [](PeBuilder& b) {
         b.opt.fileAlignment = 0x80;
         b.Section(0).pointerToRawData = 0x4F0;
       }, 0x1010, 0x490},
      {"span is max(VirtualSize, SizeOfRawData)", [](PeBuilder& b) {
         b.Section(0).virtualSize = 0x10;
       }, 0x11F0, 0x5F0},
      {"the highest index wins an overlap", [](PeBuilder& b) {
         b.Place(".over", 0x1000, 0x100, 0x1000, 0x200);
       }, 0x1010, 0x1010},
      {"a range that wraps past 0xFFFFFFFF ends at 0xFFFFFFFF", [](PeBuilder& b) {
         b.Place(".wrap", 0xFFFFF000, 0x2000, 0x1000, 0x200);
         b.Place(".after", 0x8000, 0x100, 0x1200, 0x200);
       }, 0xFFFFFFFE, static_cast<int32_t>(0xFFEu + 0x1000)},
      {"the wrapped end of a middle section is excluded", [](PeBuilder& b) {
         b.opt.sectionAlignment = 1;  // no rounding in pass 3
         b.Place(".wrap", 0xFFFFF000, 0x2000, 0x1000, 0x200);
         b.Place(".after", 0x8000, 0x100, 0x1200, 0x200);
       }, 0xFFFFFFFF, -1},
      {"but reached by the rounding pass", [](PeBuilder& b) {
         b.Place(".wrap", 0xFFFFF000, 0x2000, 0x1000, 0x200);
         b.Place(".after", 0x8000, 0x100, 0x1200, 0x200);
       }, 0xFFFFFFFF, static_cast<int32_t>(0xFFFu + 0x1000)},
      {"end included for a wrapping last section", [](PeBuilder& b) {
         b.Place(".wrap", 0xFFFFF000, 0x2000, 0x1000, 0x200);
       }, 0xFFFFFFFF, static_cast<int32_t>(0xFFFu + 0x1000)},
      {"an offset that wraps is handed out wrapped", [](PeBuilder& b) {
         b.Section(2).pointerToRawData = 0xFFFFFE00;
       }, 0x6100, static_cast<int32_t>(0xFFFFFE00u + 0x100)},
      {"and to 0 at the end of that section", [](PeBuilder& b) {
         b.Section(2).pointerToRawData = 0xFFFFFE00;
       }, 0x6200, 0},
      {"no sections: every RVA below 0xFFFFFFFF is itself", [](PeBuilder& b) {
         b.sections.clear();
       }, 0x80000000, static_cast<int32_t>(0x80000000u)},
      {"no sections, 0xFFFFFFFF", [](PeBuilder& b) { b.sections.clear(); }, 0xFFFFFFFF, -1},
      {"last header cut off: the RVA itself", [](PeBuilder& b) {
         b.Build();
         b.finalSize = b.layout.sectionTableOffset + 2 * 40 + 39;
       }, 0x1010, 0x1010},
      {"NumberOfSections 65535 over a short table: the RVA itself", [](PeBuilder& b) {
         b.file.numberOfSections = 65535;
       }, 0x3010, 0x3010},
  };
  for (const RvaCase& c : cases) {
    SCOPED_TRACE(c.what);
    PeBuilder b = ThreeSections();
    c.edit(b);
    const Bytes bytes = b.Build();
    WrappedFile f(bytes);
    EXPECT_EQ(RvaToOffset(f.object, f.handle, c.rva), c.expected);
  }
}

TEST(RvaToOffset, EntryPointOffsetAndFindEntrySection) {
  struct Case {
    const char* what;
    std::function<void(PeBuilder&)> edit;
    int32_t offset;
    int32_t section;  // index, or -1 for none
  };
  const Case cases[] = {
      {"in .data", [](PeBuilder& b) { b.opt.addressOfEntryPoint = 0x3010; }, 0x810, 1},
      {"at the end of .last", [](PeBuilder& b) { b.opt.addressOfEntryPoint = 0x6200; }, 0xE00, 2},
      {"in the headers", [](PeBuilder& b) { b.opt.addressOfEntryPoint = 0x100; }, 0x100, -1},
      {"in a gap", [](PeBuilder& b) { b.opt.addressOfEntryPoint = 0x2000; }, -1, -1},
      {"an eight-byte name keeps its zero", [](PeBuilder& b) {
         b.opt.addressOfEntryPoint = 0x1000;
         b.Section(0).name = vxtest::SectionName("ABCDEFGH");
       }, 0x400, 0},
      {"last header cut off", [](PeBuilder& b) {
         b.opt.addressOfEntryPoint = 0x1000;
         b.file.numberOfSections = 4;
       }, 0x1000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeBuilder b = ThreeSections();
    c.edit(b);
    const Bytes bytes = b.Build();
    WrappedFile f(bytes);
    EXPECT_EQ(EntryPointOffset(f.object, f.handle), c.offset);
    uint8_t name[9];
    uint8_t header[40] = {};
    std::memset(name, 0xCC, sizeof name);
    const int32_t found = FindEntrySection(f.object, f.handle, name, header);
    EXPECT_EQ(found, c.section >= 0 ? 1 : 0);
    if (c.section < 0) continue;
    EXPECT_EQ(std::memcmp(name, b.Section(c.section).name.data(), 8), 0);
    EXPECT_EQ(name[8], 0);
    EXPECT_EQ(Bytes(header, header + 40), HeaderBytes(bytes, b.Section(c.section).outHeaderOffset));
  }
}

// ---- lookups by file offset, name and raw data -------------------------------------------

TEST(FindSectionByFileOffset, RawRanges) {
  struct Case {
    const char* what;
    std::function<void(PeBuilder&)> edit;
    int32_t offset;
    int32_t index;  // -1: none
  };
  auto nothing = [](PeBuilder&) {};
  const Case cases[] = {
      {"first byte of .text", nothing, 0x400, 0},
      {"last byte of .data", nothing, 0x97F, 1},
      {"end of .data excluded", nothing, 0x980, -1},
      {"end of the last included", nothing, 0xE00, 2},
      {"past it", nothing, 0xE01, -1},
      {"in the headers", nothing, 0x10, -1},
      {"negative", nothing, -1, -1},
      {"no aligned pass", [](PeBuilder& b) { b.Section(1).pointerToRawData = 0x810; }, 0x800, -1},
      {"a raw size 0 last section holds its own start", [](PeBuilder& b) {
         b.Place(".bss", 0x7000, 0x100, 0x2000, 0);
       }, 0x2000, 3},
      {"the highest index wins an overlap", [](PeBuilder& b) {
         b.Place(".dup", 0x8000, 0x100, 0x400, 0x100);
       }, 0x410, 3},
      {"a raw range past 0xFFFFFFFF holds what lies below", [](PeBuilder& b) {
         b.Place(".huge", 0x8000, 0x100, 0x1000, 0xFFFFFF00);
         b.Place(".tail", 0x9000, 0x100, 0x100, 0x10);
       }, 0x2000, 3},
      {"last header cut off", [](PeBuilder& b) { b.file.numberOfSections = 4; }, 0x400, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeBuilder b = ThreeSections();
    c.edit(b);
    const Bytes bytes = b.Build();
    WrappedFile f(bytes);
    uint8_t name[9] = {};
    uint8_t header[40] = {};
    int32_t index = -7;
    const int32_t found = FindSectionByFileOffset(f.object, f.handle, name, c.offset, &index, header);
    EXPECT_EQ(found, c.index >= 0 ? 1 : 0);
    if (c.index < 0) {
      EXPECT_EQ(index, -7);
      continue;
    }
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(std::memcmp(name, b.Section(c.index).name.data(), 8), 0);
    EXPECT_EQ(name[8], 0);
    EXPECT_EQ(Bytes(header, header + 40), HeaderBytes(bytes, b.Section(c.index).outHeaderOffset));
  }
}

TEST(FindSectionHeader, NamesCompareIgnoringAsciiCase) {
  PeBuilder b;
  b.AddSection("abcdefgh");
  b.AddSection(".text");  // a second one: the first in table order wins
  b.AddSection("x").name = {0xC4, 'x', 0, 0, 0, 0, 0, 0};
  const Bytes bytes = b.Build();
  WrappedFile f(bytes);
  const int32_t table = static_cast<int32_t>(b.layout.sectionTableOffset);
  struct Case {
    const char* text;
    int32_t offset;
  };
  const Case cases[] = {
      {".text", table},     {".TEXT", table},       {"TEXT", -1},           {".tex", -1},
      {".texts", -1},       {"ABCDEFGH", table + 40}, {"abcdefghi", -1},    {"\xE4x", -1},
      {"\xC4X", table + 120}, {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FindSectionHeaderOffset(f.object, f.handle, c.text), c.offset);
    uint8_t header[40] = {};
    EXPECT_EQ(FindSectionHeaderByName(f.object, f.handle, c.text, header), c.offset >= 0 ? 1 : 0);
    if (c.offset >= 0) {
      EXPECT_EQ(Bytes(header, header + 40), HeaderBytes(bytes, c.offset));
    }
  }
  EXPECT_EQ(FindSectionHeaderOffset(f.object, f.handle, nullptr), -1);
}

// With NumberOfSections far above the table the search ends where the file
// does: headers that are not in the file do not match as all-zero names
// (zero bytes that are in the file do).
TEST(FindSectionHeader, StopsAtTheEndOfTheFile) {
  PeBuilder b;
  b.file.numberOfSections = 65535;
  b.Build();
  const uint32_t table = b.layout.sectionTableOffset;
  b.finalSize = b.layout.headersEnd;
  const Bytes bytes = b.Build();
  WrappedFile f(bytes);
  uint8_t header[40] = {};
  EXPECT_EQ(FindSectionHeaderByName(f.object, f.handle, "", header), 0);
  EXPECT_EQ(FindSectionHeaderOffset(f.object, f.handle, ".text"),
            static_cast<int32_t>(b.layout.sectionTableOffset));
  EXPECT_EQ(FindSectionHeaderOffset(f.object, f.handle, ""), -1);
  EXPECT_EQ(f.Tell(), static_cast<int32_t>(bytes.size()));

  PeBuilder zeros;  // the zero bytes behind the only header are in the file
  zeros.file.numberOfSections = 2;
  WrappedFile g(zeros.Build());
  EXPECT_EQ(FindSectionHeaderOffset(g.object, g.handle, ""),
            static_cast<int32_t>(zeros.layout.sectionTableOffset + 40));
  EXPECT_EQ(static_cast<int32_t>(table), FindSectionHeaderOffset(g.object, g.handle, ".TeXt"));
}

TEST(FindLastRawSection, HighestIndexWithRawData) {
  struct Case {
    const char* what;
    std::vector<uint32_t> rawSizes;
    std::optional<uint16_t> numberOfSections;
    int32_t expected;  // index found, or -1
  };
  const Case cases[] = {
      {"the last two without raw data", {0x200, 0x200, 0, 0}, {}, 1},
      {"the last one", {0, 0x200, 0x200}, {}, 2},
      {"none with raw data", {0, 0}, {}, -1},
      {"no sections", {}, {}, -1},
      // Headers past the table read as zeros: walked over, not a failure.
      {"65535 over a short table", {0x200, 0}, 65535, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeBuilder b;
    b.sections.clear();
    for (size_t i = 0; i < c.rawSizes.size(); ++i)
      b.Place(("s" + std::to_string(i)).c_str(), 0x1000 * (i + 1), 0x100, 0x400, c.rawSizes[i]);
    b.file.numberOfSections = c.numberOfSections;
    const Bytes bytes = b.Build();
    WrappedFile f(bytes);
    uint8_t header[40];
    std::memset(header, 0xCC, sizeof header);
    EXPECT_EQ(FindLastRawSection(f.object, f.handle, header), c.expected >= 0 ? 1 : 0);
    if (c.expected >= 0) {
      EXPECT_EQ(Bytes(header, header + 40),
                HeaderBytes(bytes, b.Section(c.expected).outHeaderOffset));
    }
  }
  PeBuilder b;
  WrappedFile f(b.Build());
  EXPECT_EQ(FindLastRawSection(f.object, f.handle, nullptr), 0);

  // A table offset that wraps negative: no header can be located, so there
  // is no last raw section although the file holds one, and every RVA is
  // its own offset.
  PeBuilder lost;
  lost.file.sizeOfOptionalHeader = 0;
  lost.opt.numberOfRvaAndSizes = 0x10000000;
  WrappedFile g(lost.Build());
  uint8_t header[40] = {};
  EXPECT_LT(SectionTableOffset(g.object, g.handle), 0);
  EXPECT_EQ(FindLastRawSection(g.object, g.handle, header), 0);
  EXPECT_EQ(RvaToOffset(g.object, g.handle, lost.Section(0).Rva(1)),
            static_cast<int32_t>(lost.Section(0).Rva(1)));
}

// A header cut by the end of the file: the bytes that arrived are handed out,
// the rest is what the caller left (zeros).
TEST(SectionHeaders, CutByTheEndOfTheFile) {
  PeBuilder b;
  b.AddSection(".data", Bytes(4, 1));
  Bytes bytes = b.Build();
  const uint32_t second = b.Section(1).outHeaderOffset;
  bytes.resize(second + 20);  // keeps Name, VirtualSize, VirtualAddress, SizeOfRawData
  WrappedFile f(bytes);
  uint8_t header[40] = {};
  EXPECT_EQ(ReadSectionHeaderByIndex(f.object, f.handle, 1, header), 1);
  EXPECT_EQ(f.Tell(), static_cast<int32_t>(second));
  EXPECT_EQ(pe::ShSizeOfRawData(header), 0x200u);
  EXPECT_EQ(pe::ShPointerToRawData(header), 0u);
  // Beyond the end the seek still lands, and nothing arrives.
  uint8_t past[40] = {};
  EXPECT_EQ(ReadSectionHeaderByIndex(f.object, f.handle, 5, past), 1);
  EXPECT_EQ(Bytes(past, past + 40), Bytes(40, 0));
  // The last header is short, so the RVA lookup gives up at pass 2.
  EXPECT_EQ(RvaToOffset(f.object, f.handle, b.Section(0).Rva(1)),
            static_cast<int32_t>(b.Section(0).Rva(1)));
  uint8_t name[9] = {};
  EXPECT_EQ(FindEntrySection(f.object, f.handle, name, header), 0);
  // By name the cut header is still found.
  uint8_t byName[40] = {};
  EXPECT_EQ(FindSectionHeaderByName(f.object, f.handle, ".data", byName), 1);
  EXPECT_EQ(pe::ShVirtualAddress(byName), b.Section(1).outVirtualAddress);
  EXPECT_EQ(pe::ShPointerToRawData(byName), 0u);
  // Negative indices compute negative offsets, which never land.
  EXPECT_EQ(SectionHeaderOffset(f.object, f.handle, -100), -1);
  EXPECT_EQ(ReadSectionHeaderByIndex(f.object, f.handle, -100, past), 0);
}

TEST(SectionHeaders, NullBuffersAnswerNoneWithoutReading) {
  PeBuilder b;
  WrappedFile f(b.Build());
  uint8_t buffer[128] = {};
  uint8_t name[9] = {};
  int32_t index = 0;
  f.Seek(kParked);
  EXPECT_EQ(ReadDosHeader(f.object, f.handle, nullptr), 0);
  EXPECT_EQ(ReadFileHeader(f.object, f.handle, nullptr), 0);
  EXPECT_EQ(ReadOptionalHeader32(f.object, f.handle, nullptr), 0);
  EXPECT_EQ(ReadOptionalHeader64(f.object, f.handle, nullptr), 0);
  EXPECT_EQ(ReadDataDirectories32(f.object, f.handle, nullptr, buffer), 0);
  EXPECT_EQ(ReadDataDirectories64(f.object, f.handle, buffer, nullptr), 0);
  EXPECT_EQ(f.Tell(), kParked);
  EXPECT_EQ(ReadSectionHeaderByIndex(f.object, f.handle, 0, nullptr), 0);
  EXPECT_EQ(FindSectionHeaderByName(f.object, f.handle, ".text", nullptr), 0);
  EXPECT_EQ(FindSectionHeaderByName(f.object, f.handle, nullptr, buffer), 0);
  EXPECT_EQ(FindEntrySection(f.object, f.handle, nullptr, buffer), 0);
  EXPECT_EQ(FindEntrySection(f.object, f.handle, name, nullptr), 0);
  EXPECT_EQ(FindSectionByFileOffset(f.object, f.handle, name, 0x200, nullptr, buffer), 0);
  EXPECT_EQ(FindSectionByFileOffset(f.object, f.handle, name, 0x200, &index, nullptr), 0);
  EXPECT_EQ(FindSectionByFileOffset(f.object, f.handle, nullptr, 0x200, &index, buffer), 0);
  // The same calls with buffers find what is there.
  EXPECT_EQ(FindEntrySection(f.object, f.handle, name, buffer), 1);
  EXPECT_EQ(FindSectionByFileOffset(f.object, f.handle, name, 0x200, &index, buffer), 1);
}

// ---- the real corpus, against pefile ------------------------------------------------------

// EntryPointOffset where the two rounding rules agree, and FindLastRawSection
// everywhere, for every file of the corpus.
TEST(Corpus, EntryPointOffsetAndLastRawSectionAgreeWithPefile) {
  const char* source = std::getenv("VX_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "run through ctest (VX_SOURCE_DIR)";
  const std::string command =
      std::string("/usr/bin/python3 ") + source + "/tests/peio/corpus_oracle.py";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  ASSERT_EQ(pclose(pipe), 0) << out;
  VX_REQUIRE_INSTALLED(!out.empty(), "the corpus");

  std::istringstream lines(out);
  std::string line;
  int entries = 0, lasts = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string path, tag, entry, lastTag, last;
    fields >> path >> tag >> entry >> lastTag >> last;
    SCOPED_TRACE(path);
    WrappedFile f(path);
    if (entry != "skip") {
      EXPECT_EQ(EntryPointOffset(f.object, f.handle), std::stoll(entry));
      ++entries;
    }
    if (last == "skip") continue;
    uint8_t header[40] = {};
    const int32_t found = FindLastRawSection(f.object, f.handle, header);
    if (last == "none") {
      EXPECT_EQ(found, 0);
      continue;
    }
    uint32_t va, vsize, raw, pointer;
    fields >> va >> vsize >> raw >> pointer;
    ASSERT_EQ(found, 1);
    EXPECT_EQ(pe::ShVirtualAddress(header), va);
    EXPECT_EQ(pe::ShVirtualSize(header), vsize);
    EXPECT_EQ(pe::ShSizeOfRawData(header), raw);
    EXPECT_EQ(pe::ShPointerToRawData(header), pointer);
    // The same header is the one at its index in the table.
    uint8_t byIndex[40] = {};
    ASSERT_EQ(ReadSectionHeaderByIndex(f.object, f.handle, std::stoi(last), byIndex), 1);
    EXPECT_EQ(std::memcmp(header, byIndex, 40), 0);
    ++lasts;
  }
  EXPECT_GT(entries, 0);
  EXPECT_GT(lasts, 0);
}

// ---- damaged headers --------------------------------------------------------------------

// Random damage to the headers of a fixture: whatever the bytes say, the
// restoring readers restore, lookups answer within their ranges, and (under
// the sanitizers) nothing is read or written out of bounds.
TEST(DamagedHeaders, ReadersKeepTheirPromises) {
  PeBuilder b;
  b.AddSection(".data", Bytes(0x40, 1));
  b.AddSection(".rsrc", Bytes(0x40, 2));
  const Bytes clean = b.Build();
  const uint32_t headersEnd = b.layout.headersEnd;
  std::mt19937 random(20261222);
  for (int round = 0; round < 300; ++round) {
    Bytes bytes = clean;
    const int flips = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < flips; ++i) {
      const uint32_t at = random() % headersEnd;
      // Mostly the fields that steer the readers, sometimes any byte.
      // e_lfanew, NumberOfSections, SizeOfOptionalHeader, AddressOfEntryPoint,
      // the alignments, Subsystem, NumberOfRvaAndSizes and section fields.
      static const uint32_t kHot[] = {0x3C,  0x3F,  0x86,  0x87,  0x94,  0x95,  0xA8,
                                      0xAB,  0xB8,  0xBC,  0xDC,  0xF4,  0xF7,  0x178 + 12,
                                      0x178 + 15, 0x178 + 16, 0x178 + 20, 0x178 + 52,
                                      0x178 + 56, 0x178 + 60, 0x178 + 99};
      const uint32_t where = (random() % 3) ? kHot[random() % std::size(kHot)] : at;
      bytes[where] = static_cast<uint8_t>(random());
    }
    if (random() % 4 == 0) bytes.resize(random() % bytes.size());
    WrappedFile f(bytes);
    const int32_t count = SectionCount(f.object, f.handle);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, 65535);
    uint8_t buffer[128] = {};
    uint8_t header[40] = {};
    uint8_t name[9] = {};
    int32_t index = -1;
    for (int32_t start : {0, kParked}) {
      f.Seek(start);
      ReadFileHeader(f.object, f.handle, buffer);
      ReadOptionalHeader32(f.object, f.handle, buffer);
      ReadOptionalHeader64(f.object, f.handle, buffer);
      (void)SectionCount(f.object, f.handle);
      (void)EntryPointRva(f.object, f.handle);
      ASSERT_EQ(f.Tell(), start);
    }
    (void)SectionTableOffset(f.object, f.handle);
    uint8_t oh[112] = {};
    ReadOptionalHeader64(f.object, f.handle, oh);
    (void)ReadDataDirectories32(f.object, f.handle, buffer, oh);
    (void)ReadDataDirectories64(f.object, f.handle, buffer, oh);
    // Far more sections than the table holds would walk 65535 headers per
    // lookup; keep the rounds quick by bounding the count the lookups see.
    if (count > 64) continue;
    if (FindSectionByFileOffset(f.object, f.handle, name, 0x410, &index, header)) {
      EXPECT_GE(index, 0);
      EXPECT_LT(index, count);
      EXPECT_EQ(name[8], 0);
    }
    (void)FindEntrySection(f.object, f.handle, name, header);
    EXPECT_EQ(name[8], 0);
    (void)EntryPointOffset(f.object, f.handle);
    (void)RvaToOffset(f.object, f.handle, 0x2010);
    (void)FindLastRawSection(f.object, f.handle, header);
    (void)FindSectionHeaderByName(f.object, f.handle, ".data", header);
    // Without sections every RVA below 0xFFFFFFFF is its own offset.
    if (count == 0) {
      EXPECT_EQ(RvaToOffset(f.object, f.handle, 0x1234), 0x1234);
    }
  }
}

}  // namespace

// The fixture builder checked against an independent parser (pefile): what it
// writes must read back as what it was told, structures included. Overrides
// that no parser would accept are checked at their raw offsets.
#include "tests/support/pe_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace vxtest {
namespace {

// Writes the image to a temp file, runs the Python parser script on it and turns each printed "key
// value" line into a map entry. Callers first check that there is no "error" key, which holds the
// whole output when the script exits nonzero. A fact the script did not print reads as an empty
// string through operator[], so its comparison fails instead of throwing.
std::map<std::string, std::string> Oracle(const Bytes& file) {
  TempFile temp(file);
  const char* source = std::getenv("VX_SOURCE_DIR");
  // Stderr is merged into the pipe so that a Python traceback ends up in the "error" text.
  // VX_SOURCE_DIR locates the script; without it the working directory has to be the source root.
  std::string command = std::string("/usr/bin/python3 ") + (source ? source : ".") +
                        "/tests/support/pe_oracle.py " + temp.path() + " 2>&1";
  std::map<std::string, std::string> facts;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return facts;
  char line[4096];
  std::string all;
  while (fgets(line, sizeof line, pipe)) {
    std::string text(line);
    all += text;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Keys may hold spaces ("import a.dll"); the value is after the last
    // space for one-word keys, so split at the first space unless the key is
    // one of the spaced kinds.
    size_t split = text.find(' ');
    // For "import KERNEL32.dll GetProcAddress,ExitProcess" the first space is at 6 and the second
    // at 19, so the key is "import KERNEL32.dll" and the rest is the value.
    if (text.rfind("import ", 0) == 0 || text.rfind("resource ", 0) == 0)
      split = text.find(' ', text.find(' ') + 1);
    if (split == std::string::npos) continue;
    facts[text.substr(0, split)] = text.substr(split + 1);
  }
  // The exit status is known only once the pipe is closed, so facts parsed before a failure stay
  // in the map beside "error".
  const int status = pclose(pipe);
  if (status != 0) facts["error"] = all;
  return facts;
}

std::string Hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%#llx", static_cast<unsigned long long>(v));
  // The # flag of printf adds no 0x prefix to zero, hence the special case.
  return v == 0 ? "0x0" : buf;
}

TEST(PeBuilder, DefaultIsAMinimalValidPe32) {
  PeBuilder b;
  const Bytes file = b.Build();
  auto f = Oracle(file);
  ASSERT_EQ(f.count("error"), 0u) << f["error"];
  // Numeric header facts arrive in decimal: 332 is 0x14C, and the magic 267 is 0x10B.
  EXPECT_EQ(f["machine"], "332");
  EXPECT_EQ(f["sections"], "1");
  EXPECT_EQ(f["magic"], "267");
  EXPECT_EQ(f["subsystem"], "2");
  EXPECT_EQ(f["rvaandsizes"], "16");
  const SectionDef& text = b.Section(0);
  EXPECT_EQ(f["entry"], std::to_string(text.outVirtualAddress));
  // The fields are name, VirtualSize, VirtualAddress, SizeOfRawData and PointerToRawData. Three
  // bytes of code fill one 0x200 block, right after headers that also round up to 0x200, which
  // gives the file size of 0x400.
  EXPECT_EQ(f["section0"], ".text 0x3 0x1000 0x200 0x200");
  EXPECT_EQ(f["sizeofheaders"], "512");
  EXPECT_EQ(f["sizeofimage"], std::to_string(0x2000));
  EXPECT_EQ(file.size(), 0x400u);
  EXPECT_EQ(file[text.FileOffset()], 0x33);
}

// Both layouts with every structure the builder lays out, read back by pefile.
TEST(PeBuilder, StructuresReadBackInBothLayouts) {
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    PeBuilder b = plus ? PeBuilder::Pe32Plus() : PeBuilder();
    b.opt.subsystem = 3;
    b.AddSection(".data", Bytes(0x345, 0x11));
    ImportTable& imports = b.AddImportSection();
    imports.Add("KERNEL32.dll").ByName("GetProcAddress", 7).ByName("ExitProcess");
    // The reference points into the dlls vector, so it stays usable only because no further DLL is
    // added after it.
    ImportDll& user = imports.Add("USER32.dll").ByOrdinal(42).ByName("MessageBoxA");
    user.originalFirstThunk = false;
    ResourceTree& res = b.AddResourceSection();
    // This reference survives the later additions because the entry owns its data through a
    // unique_ptr: growing the vectors moves the pointer, not the data.
    ResourceData& rc = res.Add(10, 1, 1033, ToBytes("RCDATA payload"));
    res.Add(16, 1, 0, Bytes(0x30, 0xEE));
    // The named entry is inserted ahead of the ids, so the root's order becomes SCRIPT, 10, 16.
    // The checks below rely on this when they index entries[0] and entries[2].
    res.root.NamedSubdirectory(u"SCRIPT").Subdirectory(7).AddData(0, Bytes(5, 0x55));
    ClrDef& clr = b.AddClr(0);
    b.overlay = ToBytes("overlay bytes");
    b.certificate = Bytes(0x18, 0x30);
    b.computeChecksum = true;
    const Bytes file = b.Build();

    auto f = Oracle(file);
    ASSERT_EQ(f.count("error"), 0u) << f["error"];
    EXPECT_EQ(f["magic"], plus ? "523" : "267");
    EXPECT_EQ(f["machine"], plus ? "34404" : "332");
    EXPECT_EQ(f["imagebase"], plus ? "5368709120" : "4194304");
    EXPECT_EQ(f["sections"], "4");
    EXPECT_EQ(f["subsystem"], "3");
    EXPECT_EQ(f["checksum_ok"], "1");
    // Four section headers push the end of the table past 0x200 in both layouts (0x218 and 0x228),
    // so the headers take 0x400 bytes. The first section's raw data lies at 0x400 and this one at
    // 0x600.
    EXPECT_EQ(f["section1"], ".data 0x345 0x2000 0x400 0x600");
    EXPECT_EQ(f["import KERNEL32.dll"], "GetProcAddress,ExitProcess");
    EXPECT_EQ(f["import USER32.dll"], "#42,MessageBoxA");
    EXPECT_EQ(f["resource 10/1/1033"], Hex(rc.outRva) + " 0xe");
    EXPECT_EQ(f["resource 16/1/0"], Hex(res.root.entries[2].directory->entries[0]
                                            .directory->entries[0].data->outRva) +
                                        " 0x30");
    ASSERT_TRUE(res.root.entries[0].name.has_value());  // named ahead of ids
    EXPECT_EQ(f["resource SCRIPT/7/0"],
              Hex(res.root.entries[0].directory->entries[0].directory->entries[0].data->outRva) +
                  " 0x5");
    EXPECT_EQ(f["clr_metadata"], Hex(clr.outRootRva));
    EXPECT_EQ(f["clr_signature"], "BSJB");
    // The size 0x3c is three 20-byte descriptors: two DLLs and the zero terminator.
    EXPECT_EQ(f["dir1"], Hex(imports.outRva) + " 0x3c");
    EXPECT_EQ(f["dir14"], Hex(clr.outHeaderRva) + " 0x48");
    // The bytes land where the builder says they do.
    EXPECT_EQ(std::string(file.begin() + rc.outFileOffset, file.begin() + rc.outFileOffset + 14),
              "RCDATA payload");
    EXPECT_EQ(GetU32(file, clr.outRootFileOffset), 0x424A5342u);
    const uint32_t overlay = b.layout.overlayOffset;
    EXPECT_EQ(std::string(file.begin() + overlay, file.begin() + overlay + 13), "overlay bytes");
    // Rounds the end of the 13-byte overlay up to a multiple of 8; an overlay at 0x1000 would put
    // the certificate at 0x1010.
    EXPECT_EQ(b.layout.certificateOffset, (overlay + 13 + 7) / 8 * 8);
    EXPECT_EQ(f["dir4"], Hex(b.layout.certificateOffset) + " 0x18");
    EXPECT_EQ(b.layout.certificateOffset + 0x18, file.size());
  }
}

// Header overrides that real parsers reject: each is written verbatim.
TEST(PeBuilder, OverridesAreWrittenVerbatim) {
  PeBuilder b;
  // Only the header fields change here: the table still holds the real section headers and stays
  // behind the directories, which the offsets below depend on.
  b.file.numberOfSections = 65535;
  b.file.sizeOfOptionalHeader = 0;
  b.opt.numberOfRvaAndSizes = 0x90000010;
  b.opt.magic = 0x20B;  // the PE32 layout under a PE32+ magic
  b.opt.sizeOfImage = 0x1234;
  b.opt.checkSum = 0xCAFEBABE;
  b.AddSection(".bss").sizeOfRawData = 0;
  b.Section(1).virtualSize = 0x10;
  b.sections.front().name = {'.', 'T', 'E', 'X', 'T', 0xFF, 0x00, 0x41};
  const Bytes file = b.Build();
  const Layout& l = b.layout;
  EXPECT_EQ(GetU16(file, l.fileHeaderOffset + 2), 65535);
  EXPECT_EQ(GetU16(file, l.fileHeaderOffset + 16), 0);
  EXPECT_EQ(GetU16(file, l.optionalHeaderOffset), 0x20B);
  // Offset 92 is the place of this field in the PE32 layout (PE32+ has it at 108), so the check
  // also shows that the magic does not switch the layout.
  EXPECT_EQ(GetU32(file, l.optionalHeaderOffset + 92), 0x90000010u);
  EXPECT_EQ(GetU32(file, l.optionalHeaderOffset + 56), 0x1234u);
  EXPECT_EQ(GetU32(file, l.checkSumOffset), 0xCAFEBABEu);
  // 16 directory entries written, the table right behind them.
  EXPECT_EQ(l.sectionTableOffset, l.optionalHeaderOffset + 96 + 128);
  EXPECT_EQ(file[l.sectionTableOffset + 5], 0xFF);
  EXPECT_EQ(file[l.sectionTableOffset + 7], 0x41);
  const uint32_t bss = l.sectionTableOffset + 40;
  EXPECT_EQ(GetU32(file, bss + 8), 0x10u);     // VirtualSize
  EXPECT_EQ(GetU32(file, bss + 16), 0u);       // SizeOfRawData
  EXPECT_EQ(GetU32(file, bss + 12), 0x2000u);  // VirtualAddress after .text

  PeBuilder c;
  c.opt.numberOfRvaAndSizes = 20;
  c.opt.directoriesWritten = 2;
  c.opt.directories[1] = {0x1111, 0x22};
  const Bytes two = c.Build();
  // The default size follows the two entries written, 96 + 2 * 8 = 112, not the claimed count of
  // 20.
  EXPECT_EQ(GetU16(two, c.layout.fileHeaderOffset + 16), 96 + 16);
  EXPECT_EQ(GetU32(two, c.layout.directoriesOffset + 8), 0x1111u);
  EXPECT_EQ(c.layout.sectionTableOffset, c.layout.directoriesOffset + 16);
}

TEST(PeBuilder, PokesGrowTheFileAndFinalSizeCuts) {
  PeBuilder b;
  // The poke overwrites e_lfanew after layout, so the headers themselves stay where they were.
  b.PokeU32(0x3C, 0x7FFFFFFF);
  b.PokeU16(0x1000, 0xBEEF);
  Bytes file = b.Build();
  EXPECT_EQ(GetU32(file, 0x3C), 0x7FFFFFFFu);
  EXPECT_EQ(file.size(), 0x1002u);
  EXPECT_EQ(GetU16(file, 0x1000), 0xBEEF);
  // The second Build() applies the pokes again and cuts last, so the result is 40 bytes despite
  // the write at 0x1000.
  b.finalSize = 40;
  EXPECT_EQ(b.Build().size(), 40u);
}

// Explicit placement, raw data left out of the file, and a section header
// over the headers.
TEST(PeBuilder, ExplicitPlacement) {
  PeBuilder b;
  SectionDef& s = b.AddSection(".odd", Bytes(0x10, 0x5A));
  s.virtualAddress = 0x8000;
  s.pointerToRawData = 0x800;
  // Far above the 16 MiB padding limit, so the file carries just the 0x10 data bytes. They end at
  // 0x810, and the next section starts at 0xA00.
  s.sizeOfRawData = 0xFFFFFF00;  // only in the header
  SectionDef& next = b.AddSection(".next", Bytes(4, 1));
  SectionDef& gone = b.AddSection(".gone", Bytes(0x100, 2));
  gone.inFile = false;
  const Bytes file = b.Build();
  EXPECT_EQ(GetU32(file, s.outHeaderOffset + 16), 0xFFFFFF00u);
  EXPECT_EQ(file[0x800], 0x5A);
  EXPECT_EQ(next.outPointerToRawData, 0xA00u);  // after the 0x10 bytes carried at 0x800
  EXPECT_EQ(gone.outSizeOfRawData, 0u);
  // The four bytes of ".next" are padded to 0x200 from 0xA00, and ".gone" adds nothing.
  EXPECT_EQ(file.size(), 0xC00u);
}

TEST(PeBuilder, ResourceCorruptionHooks) {
  PeBuilder b;
  ResourceTree& res = b.AddResourceSection();
  res.Add(10, 1, 0, Bytes(8, 1));
  ResourceEntry& loop = res.root.Subdirectory(24).entries.emplace_back();
  loop.id = 1;
  loop.linkTo = &res.root;
  res.root.entries[0].clearTopBit = true;
  res.root.numberOfIdEntries = 0x7FFF;
  const Bytes file = b.Build();
  const uint32_t root = b.Section(1).FileOffset();
  EXPECT_EQ(GetU16(file, root + 14), 0x7FFF);
  // A directory header takes 16 bytes and each entry 8, with OffsetToData in the entry's second
  // half. Type 10 is entry 0 at 16, type 24 is entry 1 at 24.
  const uint32_t type10 = GetU32(file, root + 16 + 4);
  EXPECT_EQ(type10 & 0x80000000u, 0u);
  EXPECT_EQ(type10, res.root.entries[0].directory->outOffset);
  const uint32_t type24 = GetU32(file, root + 24 + 4) & 0x7FFFFFFF;
  // The root has offset 0 in the tree, so a link to it is the subdirectory bit alone.
  EXPECT_EQ(GetU32(file, root + type24 + 16 + 4), 0x80000000u);  // back to the root
}

TEST(PeBuilder, WrappedFileReadsThroughTheFileSdk) {
  PeBuilder b;
  const Bytes file = b.Build();
  WrappedFile f(file);
  ASSERT_NE(f.object, nullptr);
  EXPECT_EQ(f.size, static_cast<int32_t>(file.size()));
  uint8_t mz[2] = {};
  // Seeks first so that the read and the position check do not depend on where opening left the
  // file.
  EXPECT_EQ(f.Seek(0), 0);
  EXPECT_EQ(f.object->Read(f.handle, mz, 2), 2);
  EXPECT_EQ(mz[0], 'M');
  EXPECT_EQ(f.Tell(), 2);
}

}  // namespace
}  // namespace vxtest

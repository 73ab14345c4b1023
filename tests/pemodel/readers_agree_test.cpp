// The cached model against the stateless header readers: two implementations
// of the same mapping rules must agree on every real file and on fixtures
// that reach the odd corners (alignments, native subsystem, overlaps, the end
// of the last section, aligned lookups).
//
// Where the rules differ on purpose they are not compared: with a zero
// SizeOfOptionalHeader the readers place the section table by the uncut
// directory count and the PE32 layout, the model by the count cut to 16 and
// the image's width.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "peio/header_readers.h"
#include "tests/pemodel/model_fixture.h"
#include "tests/support/corpus.h"

namespace vxtest {
namespace {

Bytes Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int32_t WidthByMagic(const Bytes& file) {
  if (file.size() < 64) return 1;
  const uint32_t at = GetU32(file, 60) + 24;
  return at + 2 <= file.size() && GetU16(file, at) == 0x20B ? 2 : 1;
}

// RVAs around every section's edges, the headers, and the directories.
std::vector<uint32_t> Probes(PeImage* image) {
  std::vector<uint32_t> rvas = {0, 0x80, 0x3FF, 0xFFFFFFFE};
  for (int32_t i = 0; i < image->sectionCount; ++i) {
    const PeSectionHeader& s = image->sectionTable[i];
    const uint32_t extent = s.VirtualSize > s.SizeOfRawData ? s.VirtualSize : s.SizeOfRawData;
    for (uint32_t delta : {0u, 1u, 0x1FFu, 0x200u, 0x201u}) {
      rvas.push_back(s.VirtualAddress + delta);
      rvas.push_back(s.VirtualAddress + extent - delta);
      rvas.push_back(s.VirtualAddress + extent + delta);
    }
  }
  for (int32_t d = 0; d < image->directoryCount; ++d) rvas.push_back(image->directories[d].VirtualAddress);
  rvas.push_back(static_cast<uint32_t>(ImageEntryPointRva(image)));
  return rvas;
}

// Compares the two over one file; answers the number of values compared.
int CompareOver(const Bytes& bytes, const std::string& what) {
  WrappedFile f(bytes);
  Model m(bytes, WidthByMagic(bytes));
  int compared = 0;
  PeFileHeader fh;
  if (!ImageFileHeader(m.get(), &fh)) return 0;
  EXPECT_EQ(SectionCount(f.object, f.handle), fh.NumberOfSections) << what;
  if (fh.SizeOfOptionalHeader != 0) {
    EXPECT_EQ(SectionTableOffset(f.object, f.handle), ImageSectionTableOffset(m.get())) << what;
  }
  if (!LoadImageSectionTable(m.get()) || !LoadImageDirectories(m.get())) return 0;
  for (int32_t i = 0; i < m->sectionCount; ++i) {
    uint8_t theirs[pe::kSectionHeaderSize] = {};
    PeSectionHeader ours{};
    int32_t offset = -1;
    EXPECT_EQ(ReadSectionHeaderByIndex(f.object, f.handle, i, theirs), 1) << what;
    EXPECT_EQ(ImageSection(m.get(), i, &ours, nullptr, &offset), 1) << what;
    EXPECT_EQ(std::memcmp(theirs, &ours, sizeof ours), 0) << what << " section " << i;
    EXPECT_EQ(SectionHeaderOffset(f.object, f.handle, i), offset) << what;
    ++compared;
  }
  for (uint32_t rva : Probes(m.get())) {
    EXPECT_EQ(RvaToOffset(f.object, f.handle, rva), ImageRvaToOffset(m.get(), rva))
        << what << " RVA 0x" << std::hex << rva;
    ++compared;
  }
  EXPECT_EQ(EntryPointOffset(f.object, f.handle), ImageEntryPointOffset(m.get())) << what;

  // The entry section and the last section with raw data.
  uint8_t name[pe::kSectionNameBufferSize], header[pe::kSectionHeaderSize];
  PeSectionHeader ours{};
  const int32_t entry = ImageSectionByRole(m.get(), EntrySection, &ours, nullptr, nullptr, nullptr);
  EXPECT_EQ(FindEntrySection(f.object, f.handle, name, header), entry) << what;
  if (entry) {
    EXPECT_EQ(std::memcmp(header, &ours, sizeof ours), 0) << what;
  }
  // The readers' last raw section does not ask that its raw data start
  // inside the file; compare where the model's does.
  if (FindLastRawSection(f.object, f.handle, header)) {
    PeSectionHeader theirs;
    std::memcpy(&theirs, header, sizeof theirs);
    if (theirs.PointerToRawData < static_cast<uint32_t>(bytes.size())) {
      EXPECT_EQ(ImageSectionHeaderByRole(m.get(), LastRawSection, &ours), 1) << what;
      EXPECT_EQ(std::memcmp(&theirs, &ours, sizeof ours), 0) << what;
    }
  }
  return compared;
}

TEST(ReadersAgree, OnEveryCorpusFile) {
  const std::vector<std::string> files = CorpusFiles();
  ASSERT_GE(files.size(), 200u) << "the corpus is missing: run scripts/bootstrap.sh";
  // A model that fails to load compares nothing: every listed file must have
  // been compared, not only enough values over the corpus as a whole.
  int compared = 0;
  size_t filesCompared = 0;
  for (const std::string& path : files) {
    const int values = CompareOver(Contents(path), path);
    EXPECT_GT(values, 0) << path << ": the model did not load";
    compared += values;
    filesCompared += values > 0;
  }
  EXPECT_EQ(filesCompared, files.size());
  EXPECT_GT(compared, 20000);
}

TEST(ReadersAgree, OnFixturesOfTheOddRules) {
  struct Variant {
    const char* what;
    uint32_t fileAlignment, sectionAlignment;
    uint16_t subsystem;
    uint32_t pointerSkew;  // added to every PointerToRawData
  } variants[] = {
      {"defaults", 0x200, 0x1000, 2, 0},
      {"unaligned raw data", 0x200, 0x1000, 2, 0x13},
      {"native subsystem", 0x200, 0x1000, 1, 0x13},
      {"file alignment 0x80", 0x80, 0x80, 2, 0x13},
      {"file alignment 0x1000", 0x1000, 0x1000, 2, 0x13},
      {"section alignment 0x100", 0x200, 0x100, 2, 0},
  };
  for (const Variant& v : variants) {
    PeBuilder b;
    b.opt.fileAlignment = v.fileAlignment;
    b.opt.sectionAlignment = v.sectionAlignment;
    b.opt.subsystem = v.subsystem;
    b.AddSection(".data", Bytes(0x300, 1));
    b.AddSection(".bss", {}).sizeOfRawData = 0;
    SectionDef& over = b.AddSection(".over", Bytes(0x100, 2));  // overlaps .data
    b.Build();
    over.virtualAddress = b.Section(1).outVirtualAddress + 0x80;
    for (SectionDef& s : b.sections) {
      if (s.outSizeOfRawData) s.pointerToRawData = s.outPointerToRawData + v.pointerSkew;
    }
    b.AddImportSection().Add("k.dll").ByName("F");
    b.overlay = Bytes(0x300, 3);
    EXPECT_GT(CompareOver(b.Build(), v.what), 0) << v.what << ": the model did not load";
  }
}

}  // namespace
}  // namespace vxtest

// The image object, the lazy protocol and the header and directory accessors.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/pemodel/model_fixture.h"

namespace vxtest {
namespace {

TEST(PeImageHeaders, AnswerTheBuiltFileAndReadItOnce) {
  PeBuilder b;
  b.e_lfanew = 0xC8;
  Model m(b);
  EXPECT_EQ(ImageDosHeaderOffset(m.get()), 0);
  EXPECT_EQ(ImageNtHeadersOffset(m.get()), 0xC8);
  EXPECT_EQ(ImageFileHeaderOffset(m.get()), 0xCC);
  EXPECT_EQ(ImageOptionalHeaderOffset(m.get()), 0xE0);
  PeFileHeader fh;
  ASSERT_EQ(ImageFileHeader(m.get(), &fh), 1);
  EXPECT_EQ(fh.Machine, 0x14C);
  EXPECT_EQ(fh.NumberOfSections, 1);
  PeOptionalHeader32 oh;
  ASSERT_EQ(ImageOptionalHeader32(m.get(), &oh), 1);
  EXPECT_EQ(oh.Magic, 0x10B);
  EXPECT_EQ(ImageEntryPointRva(m.get()), static_cast<int32_t>(b.Section(0).outVirtualAddress));
  EXPECT_EQ(ImageDirectoryTableOffset(m.get()), 0xE0 + 96);
  // All of it lies in block 0.
  EXPECT_EQ(m.file.reads, 1);
}

TEST(PeImageHeaders, AFailedPieceIsNotRetriedAndItsDependantsFail) {
  PeBuilder b;
  b.PokeU32(0x3C, 0x7FFFFF00);  // e_lfanew: the file header lies far beyond the file
  Model m(b);
  PeFileHeader fh;
  EXPECT_EQ(ImageFileHeader(m.get(), &fh), 0);
  EXPECT_EQ(m.file.reads, 1);  // the DOS header; the file header offset lies beyond the file
  EXPECT_EQ(ImageFileHeader(m.get(), &fh), 0);
  EXPECT_EQ(m.file.reads, 1);
  EXPECT_EQ(ImageSectionCount(m.get()), 0);
  EXPECT_EQ(ImageSectionTableOffset(m.get()), -1);
  EXPECT_EQ(LoadImageSectionTable(m.get()), 0);
  // The offsets do not read and still answer.
  EXPECT_EQ(ImageFileHeaderOffset(m.get()), 0x7FFFFF04);
  // The entry point RVA of an unreadable header is -1, also to a caller that
  // widens the answer (the host tool prints it as a 64-bit number).
  const int64_t entry = ImageEntryPointRva(m.get());
  EXPECT_EQ(entry, -1);
}

TEST(PeImageHeaders, AFailedReadIsCachedEvenWhenTheFileWouldAnswerLater) {
  PeBuilder b;
  Model m(b);
  m.file.failReadAt = 0;
  m.file.failReads = 1;
  EXPECT_EQ(ImageDosHeader(m.get(), nullptr), 0);
  EXPECT_EQ(ImageNtHeadersOffset(m.get()), -1);
  EXPECT_EQ(ImageDosHeader(m.get(), nullptr), 0);
  EXPECT_EQ(m.file.reads, 1);
}

TEST(PeImageHeaders, ASucceededPieceAnswersFromTheCopy) {
  PeBuilder b;
  Model m(b);
  PeFileHeader first, second;
  ASSERT_EQ(ImageFileHeader(m.get(), &first), 1);
  m.image->fileHeader.NumberOfSections = 77;  // the engine's copy is the answer
  ASSERT_EQ(ImageFileHeader(m.get(), &second), 1);
  EXPECT_EQ(second.NumberOfSections, 77);
}

TEST(PeImageHeaders, WidthDecidesTheLayoutNotMagic) {
  PeBuilder b = PeBuilder::Pe32Plus();
  b.opt.imageBase = 0x140000000ull;
  const Bytes file = b.Build();
  {
    Model m(file, 1);
    PeOptionalHeader64 oh64;
    EXPECT_EQ(ImageOptionalHeader64(m.get(), &oh64), 0);  // width 1 refuses it at once
    EXPECT_EQ(m.file.reads, 0);
    PeOptionalHeader32 oh;
    ASSERT_EQ(ImageOptionalHeader32(m.get(), &oh), 1);
    EXPECT_EQ(oh.Magic, 0x20B);
    // The 64-bit ImageBase read as PE32: its low half lands in BaseOfData's
    // slot, its high half in ImageBase's.
    EXPECT_EQ(oh.BaseOfData, 0x40000000u);
    EXPECT_EQ(oh.ImageBase, 1u);
    EXPECT_EQ(ImageDirectoryTableOffset(m.get()), ImageOptionalHeaderOffset(m.get()) + 96);
  }
  {
    Model m(file, 2);
    PeOptionalHeader64 oh64;
    ASSERT_EQ(ImageOptionalHeader64(m.get(), &oh64), 1);
    EXPECT_EQ(oh64.ImageBase.high, 1u);
    EXPECT_EQ(oh64.ImageBase.low, 0x40000000u);
    EXPECT_EQ(ImageDirectoryTableOffset(m.get()), ImageOptionalHeaderOffset(m.get()) + 112);
  }
  {
    Model m(file, 0);
    EXPECT_EQ(ImageOptionalHeader32(m.get(), nullptr), 0);
    EXPECT_EQ(ImageOptionalHeader64(m.get(), nullptr), 1);
  }
}

TEST(PeImageHeaders, BothOptionalHeaderReadersShareOnePiece) {
  PeBuilder b = PeBuilder::Pe32Plus();
  Model m(b, 2);
  // Width 2 lets the PE32 reader run; it takes the piece, and the PE32+
  // reader then answers success from a copy that was never filled.
  ASSERT_EQ(ImageOptionalHeader32(m.get(), nullptr), 1);
  PeOptionalHeader64 oh64;
  ASSERT_EQ(ImageOptionalHeader64(m.get(), &oh64), 1);
  EXPECT_EQ(oh64.Magic, 0);
}

TEST(PeImageHeaders, ViewOfAPe32PlusHeader) {
  PeBuilder b = PeBuilder::Pe32Plus();
  b.opt.imageBase = 0x140000000ull;
  b.opt.sizeOfStackReserve = 0x1200000345ull;
  b.opt.sizeOfHeapCommit = 0x900002000ull;
  b.opt.checkSum = 0xABCD;
  b.opt.subsystem = 3;
  b.opt.numberOfRvaAndSizes = 16;
  Model m(b, 2);
  PeOptionalHeader32 v;
  ASSERT_EQ(ImageOptionalHeaderView(m.get(), &v), 1);
  EXPECT_EQ(v.Magic, 0x20B);
  EXPECT_EQ(v.BaseOfData, 1u);
  EXPECT_EQ(v.ImageBase, 0x40000000u);
  EXPECT_EQ(v.SizeOfStackReserve, 0x345u);
  EXPECT_EQ(v.SizeOfHeapCommit, 0x2000u);
  EXPECT_EQ(v.SectionAlignment, 0x1000u);
  EXPECT_EQ(v.FileAlignment, 0x200u);
  EXPECT_EQ(v.CheckSum, 0xABCDu);
  EXPECT_EQ(v.Subsystem, 3);
  EXPECT_EQ(v.NumberOfRvaAndSizes, 16u);
  EXPECT_EQ(v.AddressOfEntryPoint, b.Section(0).outVirtualAddress);
}

TEST(PeImageHeaders, ViewOfAPe32HeaderIsTheHeader) {
  PeBuilder b;
  Model m(b);
  PeOptionalHeader32 v, oh;
  ASSERT_EQ(ImageOptionalHeaderView(m.get(), &v), 1);
  ASSERT_EQ(ImageOptionalHeader32(m.get(), &oh), 1);
  EXPECT_EQ(std::memcmp(&v, &oh, sizeof v), 0);
}

struct CountCase {
  uint32_t numberOfRvaAndSizes;
  int32_t count;
};

class DirectoryCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(DirectoryCountTest, IsCutTo16) {
  PeBuilder b;
  b.opt.numberOfRvaAndSizes = GetParam().numberOfRvaAndSizes;
  for (uint32_t i = 0; i < 16; ++i) b.opt.directories[i] = {0x1000 + i, 8 * i + 1};
  Model m(b);
  const int32_t count = GetParam().count;
  EXPECT_EQ(ImageDirectoryCount(m.get()), count);
  ASSERT_EQ(LoadImageDirectories(m.get()), 1);
  EXPECT_EQ(m->directoryCount, count);
  PeDataDirectory d;
  for (int32_t i = 0; i < 16; ++i) {
    if (i < count) {
      ASSERT_EQ(ImageDirectory(m.get(), i, &d), 1);
      EXPECT_EQ(d.VirtualAddress, 0x1000u + i);
    } else {
      EXPECT_EQ(ImageDirectory(m.get(), i, &d), 0) << i;
      EXPECT_EQ(m->directories[i].VirtualAddress, 0u);  // zeroed, not read
    }
  }
  EXPECT_EQ(ImageDirectory(m.get(), -1, &d), 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, DirectoryCountTest,
                         testing::Values(CountCase{0x20, 16}, CountCase{16, 16}, CountCase{15, 15},
                                         CountCase{1, 1}, CountCase{0, 0},
                                         CountCase{0xFFFFFFFF, 16}));

TEST(PeImageDirectories, OffsetMapsWithHeadersExcludedAndCopiesOnlyOnSuccess) {
  PeBuilder b;
  ImportTable& imports = b.AddImportSection();
  imports.Add("kernel32.dll").ByName("ExitProcess");
  b.SetDirectory(kDirSecurity, 0x80, 0x10);  // an RVA inside the headers
  Model m(b);
  PeDataDirectory d{7, 7};
  EXPECT_EQ(ImageDirectoryOffset(m.get(), kDirImport, &d), static_cast<int32_t>(imports.outFileOffset));
  EXPECT_EQ(d.VirtualAddress, imports.outRva);
  d = {7, 7};
  EXPECT_EQ(ImageDirectoryOffset(m.get(), kDirSecurity, &d), 0);
  EXPECT_EQ(d.VirtualAddress, 7u);
  EXPECT_EQ(ImageRvaToOffset(m.get(), 0x80), 0x80);  // with headers allowed it maps
  EXPECT_EQ(ImageDirectoryOffset(m.get(), 16, nullptr), 0);
}

// Raw data placed at 0x80000000 maps the directory's RVA to a negative file
// offset: that is no offset, so the answer is failure (0), the pair is not
// copied, and the import layer built on it fails.
TEST(PeImageDirectories, ANegativeMappingIsFailure) {
  PeBuilder b;
  b.Place(".far", 0x8000, 0x200, 0x80000000, 0x200);
  b.SetDirectory(kDirImport, 0x8010, 40);
  Model m(b);
  EXPECT_EQ(ImageMapRva(m.get(), 0x8010, 1, nullptr), static_cast<int32_t>(0x80000010u));
  PeDataDirectory d{7, 7};
  EXPECT_EQ(ImageDirectoryOffset(m.get(), kDirImport, &d), 0);
  EXPECT_EQ(d.VirtualAddress, 7u);
  EXPECT_EQ(LoadImportDescriptors(m.get()), 0);
}

TEST(PeImageDirectories, ATableCutByTheEndOfTheFileFails) {
  PeBuilder b;
  b.finalSize = 0x80 + 24 + 96 + 40;  // 5 of 16 directories in the file
  Model m(b);
  EXPECT_EQ(ImageDirectoryCount(m.get()), 16);
  EXPECT_EQ(LoadImageDirectories(m.get()), 0);
  EXPECT_EQ(ImageDirectory(m.get(), 0, nullptr), 0);
}

// The flag words are shared with the engine, which may have parsed a piece
// before it hands the image over. Each accessor must look at its own bit of
// its own word: with that bit set in both words it answers the cached value,
// with it set only in the attempted word it fails, and in neither case does
// it touch the file (whose every read would fail here).
TEST(PeImageFlags, EachPieceAnswersFromItsOwnBitWithoutReading) {
  struct Piece {
    const char* what;
    int word;  // 1, 2 or 4: the pair at 20/24, 28/32 or 44/48
    uint32_t bit;
    std::function<void(PeImage*)> plant;      // the engine's cached value
    std::function<int64_t(PeImage*)> answer;  // the accessor's answer
    int64_t cached, failed;
  };
  const Piece pieces[] = {
      {"DOS header offset", 1, 0x1, [](PeImage* i) { i->dosHeaderOffset = 0x11; },
       [](PeImage* i) { return ImageDosHeaderOffset(i); }, 0x11, -1},
      {"DOS header", 1, 0x2, [](PeImage* i) { i->dosHeader.e_lfanew = 0x22; },
       [](PeImage* i) {
         PeDosHeader h{};
         return ImageDosHeader(i, &h) ? int64_t{h.e_lfanew} : -1;
       },
       0x22, -1},
      {"NT headers offset", 1, 0x4, [](PeImage* i) { i->ntHeadersOffset = 0x33; },
       [](PeImage* i) { return ImageNtHeadersOffset(i); }, 0x33, -1},
      {"file header offset", 1, 0x10, [](PeImage* i) { i->fileHeaderOffset = 0x44; },
       [](PeImage* i) { return ImageFileHeaderOffset(i); }, 0x44, -1},
      {"file header", 1, 0x20, [](PeImage* i) { i->fileHeader.NumberOfSections = 0x55; },
       [](PeImage* i) { return ImageSectionCount(i); }, 0x55, 0},
      {"optional header offset", 1, 0x40, [](PeImage* i) { i->optionalHeaderOffset = 0x66; },
       [](PeImage* i) { return ImageOptionalHeaderOffset(i); }, 0x66, -1},
      {"optional header", 1, 0x80, [](PeImage* i) { i->optionalHeader32.AddressOfEntryPoint = 0x77; },
       [](PeImage* i) { return ImageEntryPointRva(i); }, 0x77, -1},
      {"optional header view", 1, 0x10000000,
       [](PeImage* i) { i->optionalHeaderView.SizeOfImage = 0x88; },
       [](PeImage* i) {
         PeOptionalHeader32 v{};
         return ImageOptionalHeaderView(i, &v) ? int64_t{v.SizeOfImage} : -1;
       },
       0x88, -1},
      {"directory table offset", 1, 0x100, [](PeImage* i) { i->directoryTableOffset = 0x99; },
       [](PeImage* i) { return ImageDirectoryTableOffset(i); }, 0x99, -1},
      {"directories", 1, 0x200,
       [](PeImage* i) {
         i->directoryCount = 3;
         i->directories[2] = {0xAA, 1};
       },
       [](PeImage* i) {
         PeDataDirectory d{};
         return ImageDirectory(i, 2, &d) ? int64_t{d.VirtualAddress} : -1;
       },
       0xAA, -1},
      {"section table offset", 1, 0x400, [](PeImage* i) { i->sectionTableOffset = 0xBB; },
       [](PeImage* i) { return ImageSectionTableOffset(i); }, 0xBB, -1},
      {"section table", 1, 0x800, [](PeImage*) {},  // an empty table
       [](PeImage* i) { return LoadImageSectionTable(i); }, 1, 0},
      {"section roles", 1, 0x1000, [](PeImage*) {},
       [](PeImage* i) { return ComputeSectionRoles(i); }, 1, 0},
      {"import descriptors", 1, 0x2000, [](PeImage* i) { i->importDescriptorCount = 0; },
       [](PeImage* i) { return LoadImportDescriptors(i); }, 1, 0},
      {"import DLLs", 1, 0x4000, [](PeImage*) {},
       [](PeImage* i) { return LoadImportDlls(i); }, 1, 0},
      {"entry bytes", 2, 0x200,
       [](PeImage* i) {
         i->entryBytes[0] = 0xCC;
         i->entryBytesCount = 1;
       },
       [](PeImage* i) {
         uint8_t out[4] = {};
         int32_t n = 4;
         return ImageEntryBytes(i, out, &n) && n == 1 ? int64_t{out[0]} : -1;
       },
       0xCC, -1},
      {"entry point offset", 2, 0x400, [](PeImage* i) { i->entryPointOffset = 0xDD; },
       [](PeImage* i) { return ImageEntryPointOffset(i); }, 0xDD, -1},
      {"CLR header offset", 4, 0x1, [](PeImage* i) { i->clrHeaderOffset = 0xEE; },
       [](PeImage* i) { return ClrHeaderOffset(i); }, 0xEE, -1},
      {"CLR header", 4, 0x2, [](PeImage* i) { i->clrHeader.bytes[8] = 0xF1; },
       [](PeImage* i) {
         ClrHeader h{};
         return GetClrHeader(i, &h) ? int64_t{h.bytes[8]} : -1;
       },
       0xF1, -1},
      {"metadata root offset", 4, 0x4, [](PeImage* i) { i->metadataRootOffset = 0xF2; },
       [](PeImage* i) { return MetadataRootOffset(i); }, 0xF2, -1},
      {"metadata root", 4, 0x8, [](PeImage* i) { i->metadataRoot.signature = kMetadataSignature; },
       [](PeImage* i) { return IsManagedImage(i); }, 1, 0},
  };
  PeBuilder b;
  const Bytes file = b.Build();
  for (const Piece& p : pieces) {
    for (bool succeeded : {true, false}) {
      Model m(file);
      m.file.readLimit = 0;  // a read that did reach the file would come back empty
      uint32_t* attempted = p.word == 1 ? &m->attempted1 : p.word == 2 ? &m->attempted2 : &m->attempted4;
      uint32_t* success = p.word == 1 ? &m->succeeded1 : p.word == 2 ? &m->succeeded2 : &m->succeeded4;
      *attempted = p.bit;
      if (succeeded) *success = p.bit;
      p.plant(m.get());
      EXPECT_EQ(p.answer(m.get()), succeeded ? p.cached : p.failed) << p.what << " " << succeeded;
      EXPECT_EQ(m.file.reads, 0) << p.what;
    }
  }
}

// Counts that the engine stored beside its cached arrays are not believed
// beyond the arrays' sizes: a directory index of 16 or more, or more than
// 1024 entry bytes, would read past the end of the array into the next field.
TEST(PeImageFlags, EngineCountsAreBoundedByTheirArrays) {
  PeBuilder b;
  Model m(b);
  m->attempted1 = m->succeeded1 = 0x200;  // directories
  m->directoryCount = 40;
  PeDataDirectory d{7, 7};
  EXPECT_EQ(ImageDirectory(m.get(), 15, &d), 1);
  EXPECT_EQ(ImageDirectory(m.get(), 16, &d), 0);
  EXPECT_EQ(ImageDirectory(m.get(), 39, &d), 0);
  m->attempted2 = m->succeeded2 = 0x200;  // entry bytes
  for (int32_t stored : {5000, -5}) {
    m->entryBytesCount = stored;
    std::vector<uint8_t> out(8192, 0xEE);
    int32_t count = 8192;
    ASSERT_EQ(ImageEntryBytes(m.get(), out.data(), &count), 1);
    EXPECT_EQ(count, stored < 0 ? 0 : kEntryBytesSize) << stored;
    EXPECT_EQ(out[kEntryBytesSize], 0xEE) << stored;
  }
  EXPECT_EQ(m.file.reads, 0);
}

TEST(PeImageLifecycle, InitRefusesMissingPartsAndResetGivesTheResetValues) {
  MemoryFile f(Bytes(100));
  BlockCache cache{};
  auto image = std::make_unique<PeImage>();
  EXPECT_EQ(InitPeImage(image.get(), nullptr, f.handle(), 100, &cache, 1), 0);
  EXPECT_EQ(InitPeImage(image.get(), f.object(), f.handle(), 100, nullptr, 1), 0);
  EXPECT_EQ(InitPeImage(image.get(), f.object(), -1, 100, &cache, 1), 0);
  EXPECT_EQ(InitPeImage(image.get(), f.object(), f.handle(), -1, &cache, 1), 0);

  std::memset(image.get(), 0x5A, sizeof *image);
  ResetPeImage(image.get());
  const PeImage& r = *image;
  EXPECT_EQ(r.fileObject, nullptr);
  EXPECT_EQ(r.handle, -1);
  EXPECT_EQ(r.fileSize, -1);
  EXPECT_EQ(r.cache, nullptr);
  EXPECT_EQ(r.width, 1);
  for (uint32_t w : {r.attempted1, r.succeeded1, r.attempted2, r.succeeded2, r.attempted3,
                     r.succeeded3, r.attempted4, r.succeeded4}) {
    EXPECT_EQ(w, 0u);
  }
  for (int32_t v : {r.dosHeaderOffset, r.ntHeadersOffset, r.fileHeaderOffset,
                    r.optionalHeaderOffset, r.sectionTableOffset, r.directoryTableOffset,
                    r.entryPointOffset, r.clrHeaderOffset, r.metadataRootOffset}) {
    EXPECT_EQ(v, -1);
  }
  for (int32_t role : r.sectionRoles) EXPECT_EQ(role, -1);
  EXPECT_EQ(r.sectionTable, nullptr);
  EXPECT_EQ(r.importDescriptors, nullptr);
  EXPECT_EQ(r.importDlls, nullptr);
  EXPECT_EQ(r.sectionCount | r.directoryCount | r.importDescriptorCount | r.entryBytesCount, 0);

  // A reset image answers failure in every accessor that reads.
  EXPECT_EQ(ImageDosHeader(image.get(), nullptr), 0);
  EXPECT_EQ(ImageNtHeadersOffset(image.get()), -1);
  EXPECT_EQ(LoadImageSectionTable(image.get()), 0);
  EXPECT_EQ(LoadImportDescriptors(image.get()), 0);
  EXPECT_EQ(IsManagedImage(image.get()), 0);
}

}  // namespace
}  // namespace vxtest

// Real files with damaged headers and import data: every accessor is forced
// on each variant. Whatever the bytes, the answers stay within their stated
// ranges, names stay terminated inside their fields, nothing leaks, and (in
// the sanitizer build) nothing is read or written outside a buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "peio/pe_layout.h"
#include "tests/pemodel/model_fixture.h"
#include "tests/support/corpus.h"

namespace vxtest {
namespace {

// Takes every n-th corpus file, overwrites a few aligned 32-bit words in each of forty copies, and
// opens every copy as a fresh model at width 1 and again at width 2. ForceEverything calls the
// accessors in one fixed order on that single model, so later calls meet pieces that earlier ones
// have already cached or failed. A fatal assertion there only leaves the helper, so the test looks
// for one after each call and stops with the path, variant and width.
std::vector<std::string> SomeCorpusFiles(size_t every) {
  std::vector<std::string> files;
  std::vector<std::string> all = CorpusFiles();
  for (size_t i = 0; i < all.size(); i += every) files.push_back(all[i]);
  return files;
}

// strnlen gives up at size, so a field with no zero byte yields size itself and fails the
// comparison without a read past the field.
bool Terminated(const char* field, size_t size) { return strnlen(field, size) < size; }

void ForceEverything(PeImage* image, int32_t fileSize) {
  PeDosHeader dos;
  PeFileHeader fh;
  PeOptionalHeader32 view;
  (void)ImageDosHeader(image, &dos);
  (void)ImageFileHeader(image, &fh);
  (void)ImageOptionalHeaderView(image, &view);
  // Index 16 is one past the last directory, so the range check runs too.
  for (int32_t d = 0; d < 17; ++d) (void)ImageDirectoryOffset(image, d, nullptr);
  // With no section table the count is 0, and -1 is then the one role that passes both checks
  // below.
  const int32_t count = LoadImageSectionTable(image) ? image->sectionCount : 0;
  if (ComputeSectionRoles(image)) {
    for (int32_t role : image->sectionRoles) {
      ASSERT_GE(role, -1);
      ASSERT_LT(role, count);
    }
  }
  for (int32_t r = 0; r < kSectionRoleCount; ++r) {
    char name[9];
    int32_t index = -1;
    if (ImageSectionByRole(image, r, nullptr, &index, name, nullptr)) {
      ASSERT_EQ(name[8], 0);
    }
  }
  const int32_t overlay = ImageOverlayOffset(image);
  ASSERT_TRUE(overlay == -1 || (overlay >= 0 && overlay <= fileSize));
  uint8_t entry[kEntryBytesSize];
  // Goes in as the room in entry and comes back as the number of bytes delivered.
  int32_t n = kEntryBytesSize;
  if (ImageEntryBytes(image, entry, &n)) {
    ASSERT_TRUE(n >= 0 && n <= kEntryBytesSize);
  }

  const int32_t dlls = ImportDescriptorCount(image);
  ASSERT_TRUE(dlls >= 0 && dlls <= kMaxImportDescriptors);
  for (int32_t d = 0; d < dlls; ++d) {
    ImportDllName dll;
    if (!GetImportDll(image, d, &dll, nullptr)) continue;
    ASSERT_TRUE(Terminated(dll.name, sizeof dll.name));
    const int32_t functions = ImportFunctionCount(image, d);
    ASSERT_TRUE(functions >= 0 && functions <= kMaxImportThunks);
    for (int32_t f = 0; f < functions; ++f) {
      ImportFunctionRecord record;
      // An unreadable DLL is skipped above, but each index below the reported function count must
      // give a record, however damaged the thunks are.
      ASSERT_EQ(GetImportFunction(image, f, d, &record, nullptr, nullptr), 1);
      ASSERT_TRUE(Terminated(record.name, sizeof record.name));
    }
  }
  MetadataRootSummary root;
  if (GetMetadataRoot(image, &root)) {
    ASSERT_TRUE(Terminated(root.version, sizeof root.version));
  }
  (void)IsManagedImage(image);
}

TEST(MutatedCorpus, EveryAccessorStaysInBoundsAndLeaksNothing) {
  const std::vector<std::string> files = SomeCorpusFiles(7);
  ASSERT_GE(files.size(), 30u) << "the corpus is missing: run scripts/bootstrap.sh";
  // The fixed seed repeats the same damage on each run over the same corpus, so a reported variant
  // can be reproduced. One sequence serves all files, so a changed file list shifts the damage in
  // later ones.
  std::mt19937 random(20261222);
  int variants = 0;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    const Bytes original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (original.size() < 0x400) continue;
    // The headers and the start of the import directory hold what the model
    // parses; damage lands there, one to eight 32-bit words at a time.
    Model probe(original, 1);
    // A failed mapping gives 0, and all damage then goes to the headers.
    const int32_t imports = ImageDirectoryOffset(probe.get(), pe::kDirImport, nullptr);
    for (int v = 0; v < 40; ++v) {
      Bytes bytes = original;
      const int words = 1 + static_cast<int>(random() % 8);
      for (int w = 0; w < words; ++w) {
        const bool inImports = imports > 0 && random() % 2;
        const uint32_t span = inImports ? 0x200u : 0x400u;
        uint32_t at = (inImports ? static_cast<uint32_t>(imports) : 0u) + random() % span;
        // Rounds down to a whole word: 0x3FF becomes 0x3FC, whose four bytes end at 0x400, the
        // smallest file size accepted above. Only words near the imports can therefore fall past
        // the end.
        at &= ~3u;
        if (at + 4 > bytes.size()) continue;
        static const uint32_t kValues[] = {0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFF, 0x10};
        // About two words in three take a boundary value; the rest are arbitrary.
        const uint32_t value = random() % 3 ? kValues[random() % 6] : static_cast<uint32_t>(random());
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
      }
      for (int32_t width : {1, 2}) {
        Model m(bytes, width);
        ForceEverything(m.get(), m.file.size());
        if (testing::Test::HasFatalFailure()) {
          FAIL() << path << " variant " << v << " width " << width;
        }
        ++variants;
      }
    }
  }
  // Each file gives 40 * 2 = 80 variants, so at least 26 files must have passed the size check.
  EXPECT_GT(variants, 2000);
}

}  // namespace
}  // namespace vxtest

// Loading "pubdir.inx": what it takes from a good file, each rejection in the
// order of the checks, the bytes it does not check, hostile sizes, and
// failed allocations. Every failure must close the file and leave nothing
// allocated.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frame/file_wrap.h"
#include "platform/zazavoz/zazavoz_test.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "pubindex/publisher_index.h"
#include "tests/pubindex/index_fixture.h"

extern "C" int32_t CreateFileWrapObject(FileWrapObject** out);
extern "C" void DeleteFileWrapObject(FileWrapObject* object);

namespace {

using pubtest::File;

// Strings shared between entries, a verdict other than 1 and the ignored words.
const char kSource[] =
    "publisher \"Quillfeather Bundleware\" \"Quillfeather Code Signing CA\" verdict 1 name \"PUA.Quillfeather.Bundler\"\n"
    "publisher \"Ozzlewick Media\" \"Quillfeather Code Signing CA\" verdict 2 name \"PUA.Ozzlewick.Downloader\" extra 7\n"
    "certificate \"Wobbleton Code Signing CA\" \"Wobbleton Trust Services\" verdict 1 name \"PUA.Wobbleton.Issued\"\n"
    "exclusion \"Fernhollow Software Foundry\" \"Fernhollow Signing\" extra 9\n";

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZvTestReset();
    ASSERT_EQ(CreateFileWrapObject(&object_), 1);
    live_ = ZvTestLiveAllocations();
    handles_ = ZazavozTestOpenHandles();
  }
  void TearDown() override {
    FreePublisherIndex();
    ZvTestFailAllocation(0);
    EXPECT_EQ(ZvTestLiveAllocations(), live_);
    DeleteFileWrapObject(object_);
  }

  // Loads bytes as an index; whatever the answer, the file is closed, and a
  // refused file leaves no allocation behind.
  int32_t Load(const File& bytes) {
    pubtest::TempIndex file(bytes);
    int32_t loaded = LoadPublisherIndex(file.path().c_str(), object_);
    EXPECT_EQ(ZazavozTestOpenHandles(), handles_) << "the index file was left open";
    if (loaded != 1) {
      EXPECT_EQ(ZvTestLiveAllocations(), live_) << "a refused index left memory behind";
      EXPECT_EQ(LoadedPublisherIndex(), nullptr);
    }
    return loaded;
  }

  FileWrapObject* object_ = nullptr;
  int32_t live_ = 0;
  int32_t handles_ = 0;
};

TEST_F(LoaderTest, LoadsEntriesStringsAndTheMatcher) {
  ASSERT_EQ(Load(pubtest::BuildFrom(kSource)), 1);
  const PublisherIndex* index = LoadedPublisherIndex();
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->publisherCount, 2u);
  EXPECT_EQ(index->certificateCount, 1u);
  EXPECT_EQ(index->exclusionCount, 1u);
  auto text = [](const IndexString& s) { return std::string(reinterpret_cast<const char*>(s.bytes), s.length); };
  EXPECT_EQ(text(index->publishers[1].first), "Ozzlewick Media");
  // A string that two entries share is stored once and both point at it.
  EXPECT_EQ(index->publishers[0].second.bytes, index->publishers[1].second.bytes);
  EXPECT_EQ(index->publishers[1].verdict, 2u);
  EXPECT_STREQ(index->publishers[1].name, "PUA.Ozzlewick.Downloader");
  EXPECT_EQ(index->publishers[1].extra, 7u);
  EXPECT_STREQ(index->certificates[0].name, "PUA.Wobbleton.Issued");
  EXPECT_EQ(text(index->exclusions[0].second), "Fernhollow Signing");
  EXPECT_EQ(index->exclusions[0].extra, 9u);

  // Both strings of every entry, numbered across the lists, without case.
  const std::string window =
      "..fernhollow software foundry..QUILLFEATHER CODE SIGNING CA..wobbleton trust services";
  SearchHit* hits = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(FindAll(index->matcher, reinterpret_cast<const uint8_t*>(window.data()),
                    static_cast<uint32_t>(window.size()), kFindEvery, &hits, &count), 1);
  SortHits(hits, count);
  std::vector<std::pair<uint32_t, uint32_t>> found;
  for (uint32_t i = 0; i < count; ++i) found.emplace_back(hits[i].identifier, hits[i].kind);
  FreeHits(hits);
  EXPECT_EQ(found, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 1}, {2, 1}, {3, 0}}));
}

TEST_F(LoaderTest, RefusesNullArgumentsAndMissingFiles) {
  pubtest::TempIndex file(pubtest::BuildFrom(kSource));
  EXPECT_EQ(LoadPublisherIndex(nullptr, object_), 0);
  EXPECT_EQ(LoadPublisherIndex(file.path().c_str(), nullptr), 0);
  EXPECT_EQ(LoadPublisherIndex((file.dir() + "/none.inx").c_str(), object_), 0);
  EXPECT_EQ(ZvTestLiveAllocations(), live_);
}

struct Variant {
  const char* what;
  std::function<void(File&)> change;
  bool fixChecksum;  // recompute the checksum after the change
  bool loads;
};

TEST_F(LoaderTest, EachCheckRefusesItsFaultAndUncheckedBytesPass) {
  using namespace pubdir;
  const uint32_t kEntry = 0;  // first PublisherEntry
  const uint32_t kExclusion = 2 * kReportingEntrySize + kReportingEntrySize;  // after 2 + 1
  const std::vector<Variant> variants = {
      {"magic", [](File& f) { f[3] = 'Y'; }, false, false},
      {"version bytes 1 and 2", [](File& f) { f[5] = 2; }, false, false},
      {"version bytes 2 and 1", [](File& f) { f[4] = 2; }, false, false},
      {"vendor text, its 28th character", [](File& f) { f[kVendorOffset + 27] ^= 0x20; }, false, false},
      {"vendor field beyond 28 characters",
       [](File& f) { f[kVendorOffset + 28] = 'x'; f[kVendorOffset + 49] = 0xFF; }, false, true},
      {"checksum field", [](File& f) { f[kChecksumOffset + 3] ^= 1; }, false, false},
      {"unused count word, checksum kept", [](File& f) { pubtest::SetWord(f, kWordReserved2, 5); }, false, false},
      {"unused count word, checksum fixed", [](File& f) { pubtest::SetWord(f, kWordReserved1, 5); }, true, true},
      {"string byte, checksum kept",
       [](File& f) { f[kStringDataOffset + 3] ^= 0x40; }, false, false},
      {"ignored entry word, checksum kept", [=](File& f) { pubtest::SetEntryWord(f, kEntry + 16, 1); }, false, false},
      {"ignored entry word, checksum fixed", [=](File& f) { pubtest::SetEntryWord(f, kEntry + 16, 1); }, true, true},
      {"bytes after the entry data", [](File& f) { f.insert(f.end(), {1, 2, 3, 0xFF}); }, false, true},
      // Only the total of the three table sizes is used: the walk itself
      // finds where each table ends.
      {"table sizes shifted, total kept",
       [](File& f) {
         pubtest::SetWord(f, kWordTable1Size, pubtest::Word(f, kWordTable1Size) + 9);
         pubtest::SetWord(f, kWordTable3Size, pubtest::Word(f, kWordTable3Size) - 9);
       }, true, true},
      {"first string index at its table's count",
       [=](File& f) { pubtest::SetEntryWord(f, kEntry, pubtest::Word(f, kWordTable1Strings)); }, true, false},
      {"second string index beyond its table",
       [=](File& f) { pubtest::SetEntryWord(f, kEntry + 4, 0x80000000); }, true, false},
      {"name index beyond its table",
       [=](File& f) { pubtest::SetEntryWord(f, kEntry + 12, pubtest::Word(f, kWordTable3Strings)); }, true, false},
      {"exclusion second string beyond its table",
       [=](File& f) { pubtest::SetEntryWord(f, kExclusion + 4, pubtest::Word(f, kWordTable2Strings)); }, true, false},
      {"one string more than the data holds",
       [](File& f) { pubtest::SetWord(f, kWordTable3Strings, pubtest::Word(f, kWordTable3Strings) + 1); }, true, false},
      {"last name's length running past the data",
       [](File& f) {
         // The last string of the data is the last name: find its length byte.
         uint32_t at = kStringDataOffset;
         uint32_t strings = pubtest::Word(f, kWordTable1Strings) + pubtest::Word(f, kWordTable2Strings) +
                            pubtest::Word(f, kWordTable3Strings);
         for (uint32_t i = 0; i + 1 < strings; ++i) at += 1u + pubtest::Plain(f, at);
         pubtest::SetPlain(f, at, static_cast<uint8_t>(pubtest::Plain(f, at) + 1));
       }, true, false},
      {"string data empty",
       [](File& f) {
         for (uint32_t w : {kWordTable1Size, kWordTable2Size, kWordTable3Size}) pubtest::SetWord(f, w, 0);
       }, true, false},
      {"no entries",
       [](File& f) {
         for (uint32_t w : {kWordPublisherCount, kWordCertificateCount, kWordExclusionCount})
           pubtest::SetWord(f, w, 0);
       }, true, false},
      // Hostile sizes: refused without a wrapped size reaching the allocator.
      {"publisher count near 2^32", [](File& f) { pubtest::SetWord(f, kWordPublisherCount, 0xFFFFFFFF); }, true, false},
      {"exclusion count whose entry size wraps to a small value",
       [](File& f) { pubtest::SetWord(f, kWordExclusionCount, 0x40000000); }, true, false},
      {"table sizes that wrap to the right total",
       [](File& f) {
         pubtest::SetWord(f, kWordTable1Size, pubtest::Word(f, kWordTable1Size) + 0x80000000);
         pubtest::SetWord(f, kWordTable2Size, pubtest::Word(f, kWordTable2Size) + 0x80000000);
       }, true, false},
      {"string count near 2^32", [](File& f) { pubtest::SetWord(f, kWordTable1Strings, 0xFFFFFFFF); }, true, false},
  };
  const File good = pubtest::BuildFrom(kSource);
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    File f = good;
    v.change(f);
    if (v.fixChecksum) pubdir::FixChecksum(&f);
    EXPECT_EQ(Load(f), v.loads ? 1 : 0);
    FreePublisherIndex();
  }
}

TEST_F(LoaderTest, EveryTruncationIsRefused) {
  const File good = pubtest::BuildFrom(kSource);
  for (size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Load(File(good.begin(), good.begin() + static_cast<ptrdiff_t>(length))), 0);
  }
}

TEST_F(LoaderTest, StringsShorterThanFourBytesRefuseTheWholeIndex) {
  EXPECT_EQ(Load(pubtest::BuildFrom("publisher \"Abc\" \"Abcdef\" verdict 1 name \"N\"\n")), 0);
  EXPECT_EQ(Load(pubtest::BuildFrom("publisher \"Abcd\" \"Abcdef\" verdict 1 name \"N\"\n"
                                    "exclusion \"Wxyz\" \"Wxy\"\n")),
            0);
  EXPECT_EQ(Load(pubtest::BuildFrom("publisher \"Abcd\" \"Abcd\" verdict 1 name \"N\"\n")), 1);
}

TEST_F(LoaderTest, AnIndexWithoutEntriesIsRefused) { EXPECT_EQ(Load(pubtest::BuildFrom("")), 0); }

// A name is used as zero-terminated text; one whose bytes hold no zero would
// be read past its end, so the loader refuses it.
TEST_F(LoaderTest, NameWithoutItsZeroIsRefused) {
  const char source[] = "certificate \"Wobbleton CA\" \"Wobbleton Trust\" verdict 1 name \"PUA.Wobbleton\"\n";
  File f = pubtest::BuildFrom(source);
  const uint32_t nameEnd = pubdir::kStringDataOffset + pubtest::StringBytes(f) - 1;
  ASSERT_EQ(pubtest::Plain(f, nameEnd), 0);
  pubtest::SetPlain(f, nameEnd, 'X');
  pubdir::FixChecksum(&f);
  EXPECT_EQ(Load(f), 0);

  // A zero inside the bytes is enough; the name is the text before it.
  File g = pubtest::BuildFrom(source);
  pubtest::SetPlain(g, nameEnd - 3, 0);
  pubtest::SetPlain(g, nameEnd, 'X');
  pubdir::FixChecksum(&g);
  ASSERT_EQ(Load(g), 1);
  EXPECT_STREQ(LoadedPublisherIndex()->certificates[0].name, "PUA.Wobble");
}

TEST_F(LoaderTest, EveryFailedAllocationLeavesNothingBehind) {
  const File good = pubtest::BuildFrom(kSource);
  for (int32_t nth = 1; nth < 100; ++nth) {
    SCOPED_TRACE(nth);
    ZvTestReset();
    ZvTestFailAllocation(nth);
    int32_t loaded = Load(good);
    ZvTestFailAllocation(0);
    if (loaded == 1) {
      EXPECT_LT(ZvTestAllocationCount(), nth) << "a load met a failed allocation and went on";
      FreePublisherIndex();
      EXPECT_EQ(ZvTestLiveAllocations(), live_);
      return;
    }
  }
  FAIL() << "the load never got through";
}

TEST_F(LoaderTest, ALaterLoadReplacesTheIndexAndFreeIsSafeTwice) {
  ASSERT_EQ(Load(pubtest::BuildFrom(kSource)), 1);
  ASSERT_EQ(Load(pubtest::BuildFrom("exclusion \"Abcd\" \"Efgh\"\n")), 1);
  EXPECT_EQ(LoadedPublisherIndex()->publisherCount, 0u);
  EXPECT_EQ(LoadedPublisherIndex()->exclusionCount, 1u);
  // A refused load keeps the index in place.
  EXPECT_EQ(LoadPublisherIndex("/nonexistent/pubdir.inx", object_), 0);
  EXPECT_NE(LoadedPublisherIndex(), nullptr);
  FreePublisherIndex();
  FreePublisherIndex();
  EXPECT_EQ(LoadedPublisherIndex(), nullptr);
  EXPECT_EQ(ZvTestLiveAllocations(), live_);
}

}  // namespace

// The module's loader and the tool's codec run one reading of the format:
// over damaged variants of a good file (every truncation, single bytes
// changed with and without a mended checksum, a vendor text changed), the
// module loads a file exactly when the codec's check passes it, `pubdir
// dump` refuses every file the module refuses with the check's own reason,
// and whatever dump writes builds back into the very bytes it read.
TEST_F(LoaderTest, TheCodecReadsAsTheModuleDoes) {
  const File good = pubtest::BuildFrom(kSource);
  std::vector<File> variants;
  for (size_t length = 0; length <= good.size(); ++length)
    variants.emplace_back(good.begin(), good.begin() + static_cast<ptrdiff_t>(length));
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 600; ++i) {
    File f = good;
    const size_t at = pubdir::kHeaderSize + next() % (f.size() - pubdir::kHeaderSize);
    // Small plain values make the counts and indexes that matter.
    pubtest::SetPlain(f, static_cast<uint32_t>(at), static_cast<uint8_t>(next() % 8 == 0 ? next() : next() % 4));
    if (i % 3) pubdir::FixChecksum(&f);
    variants.push_back(f);
  }
  File vendor = good;
  vendor[pubdir::kVendorOffset + 3] ^= 0x20;
  variants.push_back(vendor);
  File beyondVendor = good;
  beyondVendor[pubdir::kVendorOffset + pubdir::kVendorTextLength] = 'x';  // not compared
  variants.push_back(beyondVendor);

  int loaded = 0, dumped = 0;
  for (const File& f : variants) {
    const std::string refused = pubdir::CheckIndex(f);
    const int32_t module = Load(f);
    FreePublisherIndex();
    EXPECT_EQ(module == 1, refused.empty()) << refused;
    loaded += module;
    std::string text, error;
    if (!pubdir::DumpIndex(f, &text, &error)) {
      if (module != 1) {
        EXPECT_EQ(error, refused);
      }
      continue;
    }
    EXPECT_EQ(module, 1) << "dump wrote a file the module refuses";
    EXPECT_EQ(pubtest::BuildFrom(text), f) << text;
    ++dumped;
  }
  // Both sides of every comparison were reached.
  EXPECT_GT(loaded, 20);
  EXPECT_GT(dumped, 2);
  EXPECT_LT(loaded, static_cast<int>(variants.size()) - 100);
}

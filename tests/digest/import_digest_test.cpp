// The ImportListText and the import digest check on images built in code, and
// the built-in digest table against the rules it must follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/zazavoz/zazavoz_test.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "records/checks.h"
#include "records/import_digest_table.h"
#include "tests/digest/digest_image.h"
#include "tests/digest/reference_md5.h"
#include "tests/support/pe_builder.h"

namespace {

using vxtest::Bytes;
using vxtest::DigestImage;
using vxtest::DllImports;
using vxtest::ImageWith;
using vxtest::RowFor;
using vxtest::HexOf;
using vxtest::ReferenceMd5;

// ---- The text ------------------------------------------------------------------

struct TextCase {
  const char* what;
  std::vector<DllImports> dlls;
  bool pe32plus;
  std::optional<std::string> text;  // nullopt: the check ends before it has a text
};

TEST(ImportListText, CasesBuiltInCode) {
  const std::vector<TextCase> cases = {
      {"two functions of one DLL",
       {{"KERNEL32.dll", {"GetProcAddress", "LoadLibraryA"}}},
       false,
       "kernel32.dll.getprocaddress,kernel32.dll.loadlibrarya"},
      {"only the letters A to Z are lower-cased",
       {{"@AZ[`az{.DLL", {"Get_@[`{Z~"}}},
       false,
       "@az[`az{.dll.get_@[`{z~"},
      {"bytes of 0x80 and above pass unchanged",
       {{"\xC4\xD6\x80.DLL", {"\xC9\xFFName\xDA"}}},
       false,
       "\xC4\xD6\x80.dll.\xC9\xFFname\xDA"},
      {"32-bit ordinal: %08x of the whole thunk",
       {{"WS2_32.dll", {"#16", "connect", "#65535"}}},
       false,
       "ws2_32.dll.80000010,ws2_32.dll.connect,ws2_32.dll.8000ffff"},
      {"64-bit ordinal: %16x of the low half, blank-padded",
       {{"WS2_32.dll", {"#16", "connect"}}},
       true,
       "ws2_32.dll.              10,ws2_32.dll.connect"},
      {"names agreeing in 29 bytes give identical entries",
       {{"a.dll", {"ThisFunctionNameIsLongerThan29Bytes", "ThisFunctionNameIsLongerThan2_x"}}},
       false,
       "a.dll.thisfunctionnameislongerthan2,a.dll.thisfunctionnameislongerthan2"},
      {"a DLL name is cut to 29 bytes before the dot",
       {{"AVeryLongLibraryNameOfMoreThan29.dll", {"F"}}},
       false,
       "averylonglibrarynameofmoretha.f"},
      {"descriptor order, thunk order; an empty list adds no comma",
       {{"B.dll", {"z", "y"}}, {"EMPTY.dll", {}}, {"A.dll", {"x"}}},
       false,
       "b.dll.z,b.dll.y,a.dll.x"},
      {"a list that cannot be built adds nothing",
       {{"A.dll", {"x"}, true}, {"B.dll", {"y"}}},
       false,
       "b.dll.y"},
      {"every list empty: the empty text", {{"A.dll", {}}, {"B.dll", {}}}, false, ""},
      {"no descriptor before the terminator", {}, false, std::nullopt},
      {"a DLL name that maps nowhere", {{"A.dll", {"x"}}, {"B.dll", {"y"}, false, true}}, false,
       std::nullopt},
  };
  for (const TextCase& c : cases) {
    DigestImage image(ImageWith(c.dlls, c.pe32plus), c.pe32plus ? 2 : 1);
    EXPECT_EQ(image.Text(), c.text) << c.what;
  }
}

TEST(ImportListText, NoTextWithoutAnImportDirectoryOrForAManagedImage) {
  DigestImage plain(vxtest::PeBuilder().Build());
  EXPECT_EQ(plain.Text(), std::nullopt);
  DigestImage managed(ImageWith({{"mscoree.dll", {"_CorDllMain"}}}, false, true));
  EXPECT_EQ(managed.Text(), std::nullopt);
  DigestImage native(ImageWith({{"mscoree.dll", {"_CorDllMain"}}}));
  EXPECT_EQ(native.Text(), "mscoree.dll._cordllmain");
}

TEST(ImportListText, FirstHundredDescriptorsAndFunctions) {
  std::vector<DllImports> many;
  std::string first100;
  for (int d = 0; d < 101; ++d) {
    many.push_back({"D" + std::to_string(d), {"F"}});
    if (d < 100) first100 += (d ? ",d" : "d") + std::to_string(d) + ".f";
  }
  EXPECT_EQ(DigestImage(ImageWith(std::vector<DllImports>(many.begin(), many.begin() + 100))).Text(),
            first100);
  EXPECT_EQ(DigestImage(ImageWith(many)).Text(), first100);

  DllImports wide{"W", {}};
  std::string functions100;
  for (int f = 0; f < 101; ++f) {
    wide.functions.push_back("F" + std::to_string(f));
    if (f < 100) functions100 += (f ? ",w.f" : "w.f") + std::to_string(f);
  }
  EXPECT_EQ(DigestImage(ImageWith({wide})).Text(), functions100);
}

// ---- The length limit -------------------------------------------------------------

// DLLs named "f.dll" whose entries make a text of exactly `length` bytes, and
// that text.
struct Filler {
  std::vector<DllImports> dlls;
  std::string text;
};

Filler FillerOf(int length) {
  Filler out;
  auto add = [&](int nameLength) {
    if (out.dlls.empty() || out.dlls.back().functions.size() == 100) out.dlls.push_back({"f.dll", {}});
    std::string name(static_cast<size_t>(nameLength), 'n');
    out.dlls.back().functions.push_back(name);
    out.text += (out.text.empty() ? "f.dll." : ",f.dll.") + name;
  };
  for (;;) {
    const int over = out.text.empty() ? 6 : 7;  // comma and "f.dll."
    const int rest = length - static_cast<int>(out.text.size()) - over;
    if (rest <= 29) {
      add(rest);
      break;
    }
    // Full names, but never leave less than a shortest entry behind.
    add(rest - 29 >= 8 ? 29 : rest - 8);
  }
  EXPECT_EQ(out.text.size(), static_cast<size_t>(length));
  return out;
}

TEST(ImportListText, LengthLimitOnBothSides) {
  // "LONGNAME.dll." is a 13-byte prefix; an entry of it needs 1 + 13 + name.
  const int kLimit = kImportTextLimit;
  struct Case {
    const char* what;
    int fillerLength;
    std::vector<DllImports> tail;
    std::optional<std::string> textAfterFiller;
  };
  const std::vector<Case> cases = {
      {"no room to start: the DLL is skipped, the next shorter prefix fits",
       kLimit - 13 - 1,
       {{"LONGNAME.dll", {"x", "y"}}, {"B", {"x"}}},
       ",b.x"},
      {"room to start but the name reaches the limit",
       kLimit - 13 - 2,
       {{"LONGNAME.dll", {"x"}}, {"B", {"x"}}},
       std::nullopt},
      {"the longest text: one byte below the limit",
       kLimit - 13 - 3,
       {{"LONGNAME.dll", {"x"}}},
       ",longname.dll.x"},
      {"a complete name that reaches the limit still ends the check",
       kLimit - 13 - 3,
       {{"LONGNAME.dll", {"xy"}}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    Filler filler = FillerOf(c.fillerLength);
    std::vector<DllImports> dlls = filler.dlls;
    dlls.insert(dlls.end(), c.tail.begin(), c.tail.end());
    DigestImage image(ImageWith(dlls));
    std::optional<std::string> text = image.Text();
    if (!c.textAfterFiller) {
      EXPECT_EQ(text, std::nullopt) << c.what;
      continue;
    }
    ASSERT_TRUE(text.has_value()) << c.what;
    EXPECT_EQ(text->size(), filler.text.size() + c.textAfterFiller->size()) << c.what;
    EXPECT_TRUE(*text == filler.text + *c.textAfterFiller) << c.what;
  }
  // The longest text is digested and found like any other.
  Filler filler = FillerOf(kLimit - 13 - 3);
  std::vector<DllImports> dlls = filler.dlls;
  dlls.push_back({"LONGNAME.dll", {"x"}});
  DigestImage image(ImageWith(dlls));
  const ImportDigestEntry row = RowFor(10001, filler.text + ",longname.dll.x", 1);
  EXPECT_EQ(image.Check(10001, {&row, 1}), 1);
}

// ---- The check ------------------------------------------------------------------

const std::vector<DllImports> kSample = {{"KERNEL32.dll", {"GetProcAddress", "LoadLibraryA"}},
                                      {"USER32.dll", {"MessageBoxA"}}};
const std::string kSampleText =
    "kernel32.dll.getprocaddress,kernel32.dll.loadlibrarya,user32.dll.messageboxa";

TEST(ImportDigestCheck, VerdictsAgainstATestTable) {
  const std::vector<ImportDigestEntry> table = {
      RowFor(10001, kSampleText, 1),
      RowFor(10003, kSampleText, 0),
      RowFor(10120, "kernel32.dll.getprocaddress", 1),
      RowFor(10121, kSampleText, 2),  // not a report flag of 1
      RowFor(10122, kSampleText, 0),  // the first matching row decides
      RowFor(10122, kSampleText, 1),
      RowFor(10119, kSampleText, 1),
      RowFor(10119, kSampleText, 0),
  };
  DigestImage image(ImageWith(kSample));
  (void)image.Text();  // the model's own arrays stay until the image is released
  ZvTestReset();
  const int32_t live = ZvTestLiveAllocations();
  const struct {
    uint32_t id;
    int32_t verdict;
  } cases[] = {{10001, 1}, {10003, 0}, {10120, 0}, {10121, 0},
               {10122, 0}, {10119, 1}, {10002, 0}, {99999, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(image.Check(c.id, table), c.verdict) << c.id;
    EXPECT_EQ(ZvTestLiveAllocations(), live) << c.id;
  }
  // Through the record check's own signature, with the built-in table.
  EXPECT_EQ(ImportDigestCheck(0, image.object(), 0, 0, 0, 0, 0, image.image(), 0, 10001, 0,
                              nullptr, 0, 0, 0, 0, 0),
            0);
}

TEST(ImportDigestCheck, ManyRecordsOnOneImageReadTheFileOnce) {
  // The import model is parsed by the first check and cached in the image,
  // and the first check's digest is kept: every later check finds it, takes
  // no buffer and reads nothing from the file.
  const ImportDigestEntry row = RowFor(10120, kSampleText, 1);
  DigestImage image(ImageWith(kSample));
  ASSERT_EQ(image.Check(10120, {&row, 1}), 1);
  ZvTestReset();
  ZazavozTestResetCounters();
  for (int call = 0; call < 70; ++call) ASSERT_EQ(image.Check(10120, {&row, 1}), 1);
  ZazavozCounters counters = {};
  ZazavozTestCounters(&counters);
  EXPECT_EQ(counters.readCalls + counters.seekCalls, 0u);
  EXPECT_EQ(ZvTestAllocationCount(), 0);
}

TEST(ImportDigestCheck, EndsWithZeroAndReleasesTheTextOnEveryPath) {
  const ImportDigestEntry row = RowFor(10001, kSampleText, 1);
  const ImportDigestEntry emptyRow = RowFor(10001, "", 1);
  DigestImage sample(ImageWith(kSample));
  DigestImage managed(ImageWith(kSample, false, true));
  DigestImage noDescriptors(ImageWith({}));
  DigestImage badName(ImageWith({kSample[0], {"X.dll", {"y"}, false, true}}));
  DigestImage empty(ImageWith({{"A.dll", {}}}));
  DigestImage limit(ImageWith([] {
    Filler f = FillerOf(kImportTextLimit - 13 - 2);
    f.dlls.push_back({"LONGNAME.dll", {"x"}});
    return f.dlls;
  }()));

  for (DigestImage* image : {&sample, &managed, &noDescriptors, &badName, &empty, &limit}) {
    (void)image->Text();  // the model's own arrays stay until the image is released
  }
  ZvTestReset();
  const int32_t live = ZvTestLiveAllocations();
  auto check = [&](DigestImage& image, FileWrapObject* object, const ImportDigestEntry& r) {
    int32_t verdict = RunImportDigestCheck(object, image.image(), 10001, {&r, 1});
    EXPECT_EQ(ZvTestLiveAllocations(), live);
    return verdict;
  };
  EXPECT_EQ(check(sample, sample.object(), row), 1);
  EXPECT_EQ(check(sample, nullptr, row), 0) << "null FileWrapObject";
  EXPECT_EQ(check(managed, managed.object(), row), 0) << "managed image";
  EXPECT_EQ(check(noDescriptors, noDescriptors.object(), emptyRow), 0) << "no descriptors";
  EXPECT_EQ(check(badName, badName.object(), row), 0) << "a DLL that cannot be fetched";
  EXPECT_EQ(check(limit, limit.object(), row), 0) << "text reaches the limit";
  EXPECT_EQ(RunImportDigestCheck(sample.object(), nullptr, 10001, {&row, 1}), 0) << "no image";

  // The empty text is digested and looked up like any other: a row holding
  // the digest of zero bytes would match, the built-in table holds none.
  EXPECT_EQ(check(empty, empty.object(), emptyRow), 1);
  for (const ImportDigestEntry& r : ImportDigestTable()) {
    EXPECT_EQ(empty.Check(r.id, ImportDigestTable()), 0) << r.id;
  }

  // A failed allocation of the text buffer. The model is loaded already and
  // the kept digest is the empty image's, so the buffer is the next
  // allocation.
  ASSERT_EQ(check(sample, sample.object(), row), 1);
  ASSERT_EQ(check(empty, empty.object(), emptyRow), 1);
  ZvTestFailAllocation(1);
  EXPECT_EQ(check(sample, sample.object(), row), 0) << "allocation fails";
  ZvTestFailAllocation(0);
  EXPECT_EQ(check(sample, sample.object(), row), 1) << "after the failed allocation";
}

TEST(ImportDigestCheck, DescriptorCountAboveTheBoundOfAnEngineImage) {
  // The model never counts more than 100 descriptors, but an engine's image
  // may hold any count: 101 ends the check before a text is built.
  std::vector<DllImports> dlls;
  std::string text;
  for (int d = 0; d < 100; ++d) {
    dlls.push_back({"D" + std::to_string(d), {"F"}});
    text += (d ? ",d" : "d") + std::to_string(d) + ".f";
  }
  DigestImage image(ImageWith(dlls));
  const ImportDigestEntry row = RowFor(10001, text, 1);
  ASSERT_EQ(image.Check(10001, {&row, 1}), 1);
  image.image()->importDescriptorCount = 101;
  ZvTestReset();
  EXPECT_EQ(image.Check(10001, {&row, 1}), 0);
  EXPECT_EQ(ZvTestAllocationCount(), 0) << "no buffer is taken for an image out of bounds";
  image.image()->importDescriptorCount = 100;
}

// ---- The built-in table ------------------------------------------------------------

const uint8_t* DigestOf(const char* hex, uint8_t out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return out;
}

TEST(ImportDigestTable, RowsShownAndLookups) {
  const std::span<const ImportDigestEntry> table = ImportDigestTable();
  ASSERT_EQ(table.size(), 181u);
  const struct {
    int row;
    uint32_t id;
    const char* digest;
    uint32_t report;
  } shown[] = {
      {0, 10001, "0152322323579f353449bd0503d281d1", 1},
      {1, 10002, "032cb7cb441d7917166be8fe93d383c2", 1},
      {2, 10003, "0598080a6f7dd3f23b52f48bdf6987b7", 0},
      {63, 10115, "934db12d00f3a356633575aac55e0ecd", 1},
      {68, 10120, "401577ce0c8163e6749f924abc594923", 1},
      {98, 10120, "3bf31533b13208a56dd5e6e1511e773f", 0},
      {130, 10122, "150c29b04e2e3552fd7a34631d801c66", 0},
      {131, 10122, "150c29b04e2e3552fd7a34631d801c66", 0},
  };
  for (const auto& s : shown) {
    const ImportDigestEntry& row = table[static_cast<size_t>(s.row)];
    EXPECT_EQ(row.id, s.id) << "row " << s.row;
    EXPECT_EQ(HexOf(row.digest, 16), s.digest) << "row " << s.row;
    EXPECT_EQ(row.report, s.report) << "row " << s.row;
  }

  uint8_t d[16];
  const struct {
    uint32_t id;
    const char* digest;
    int32_t verdict;
  } lookups[] = {
      {10001, "0152322323579f353449bd0503d281d1", 1},
      {10002, "0152322323579f353449bd0503d281d1", 0},  // listed under another id
      {10003, "0598080a6f7dd3f23b52f48bdf6987b7", 0},  // report flag 0
      {10120, "401577ce0c8163e6749f924abc594923", 1},  // first 30 rows of 10120
      {10120, "3bf31533b13208a56dd5e6e1511e773f", 0},  // last 31 rows of 10120
      {10121, "401577ce0c8163e6749f924abc594923", 0},
      {10122, "150c29b04e2e3552fd7a34631d801c66", 0},
      {10064, "0152322323579f353449bd0503d281d1", 0},  // an id without rows
      {10001, "d41d8cd98f00b204e9800998ecf8427e", 0},  // the empty text
  };
  for (const auto& l : lookups) {
    EXPECT_EQ(LookupImportDigest(table, l.id, DigestOf(l.digest, d)), l.verdict)
        << l.id << " " << l.digest;
  }
}

// The built-in table is looked up through its index; a copy of it, at another
// address, is walked row by row. Both must answer alike for every id with
// rows (and its neighbours) and every digest of the table, a digest whose
// first byte no row shares and one that differs from a row's only in its
// last byte.
TEST(ImportDigestTable, IndexAnswersAsTheRowWalk) {
  const std::span<const ImportDigestEntry> table = ImportDigestTable();
  const std::vector<ImportDigestEntry> copy(table.begin(), table.end());
  std::vector<std::array<uint8_t, 16>> digests;
  std::set<uint32_t> ids;
  for (const ImportDigestEntry& r : table) {
    std::array<uint8_t, 16> d;
    std::copy(std::begin(r.digest), std::end(r.digest), d.begin());
    digests.push_back(d);
    d[15] ^= 1;
    digests.push_back(d);
    ids.insert({r.id - 1, r.id, r.id + 1});
  }
  std::set<uint8_t> firstBytes;
  for (const ImportDigestEntry& r : table) firstBytes.insert(r.digest[0]);
  for (int b = 0; b < 256; ++b) {
    if (firstBytes.count(static_cast<uint8_t>(b))) continue;
    std::array<uint8_t, 16> d = digests[0];
    d[0] = static_cast<uint8_t>(b);
    digests.push_back(d);
    break;
  }
  int matched = 0;
  for (uint32_t id : ids) {
    for (const std::array<uint8_t, 16>& d : digests) {
      const int32_t indexed = LookupImportDigest(table, id, d.data());
      ASSERT_EQ(indexed, LookupImportDigest(copy, id, d.data())) << id << " " << HexOf(d.data(), 16);
      matched += indexed;
    }
  }
  EXPECT_EQ(matched, 27 + 5 + 30);  // the rows with report flag 1, each found once
}

TEST(ImportDigestTable, ReportFlagsAndUnassignedRows) {
  const std::vector<uint32_t> reported = {10001, 10002, 10005, 10008, 10010, 10014, 10018,
                                          10019, 10022, 10023, 10024, 10030, 10042, 10043,
                                          10044, 10045, 10047, 10048, 10049, 10051, 10052,
                                          10057, 10058, 10059, 10060, 10061, 10062};
  const std::set<int> shownRows = {0, 1, 2, 63, 68, 98, 130, 131};
  const std::string emptyDigest = HexOf(ReferenceMd5(""));
  std::map<uint32_t, int> seen;
  int row = 0;
  for (const ImportDigestEntry& r : ImportDigestTable()) {
    const int n = ++seen[r.id];
    uint32_t flag = 0;
    if (r.id <= 10063) flag = std::count(reported.begin(), reported.end(), r.id) ? 1 : 0;
    else if (r.id <= 10119) flag = 1;
    else if (r.id == 10120) flag = n <= 30 ? 1 : 0;
    EXPECT_EQ(r.report, flag) << "row " << row << " id " << r.id;
    // A row not given a known digest holds that of "unassigned <id> <n>",
    // a text without a dot, which no ImportListText can equal.
    if (!shownRows.count(row)) {
      const std::string text = "unassigned " + std::to_string(r.id) + " " + std::to_string(n);
      EXPECT_EQ(HexOf(r.digest, 16), HexOf(ReferenceMd5(text))) << "row " << row;
    }
    EXPECT_NE(HexOf(r.digest, 16), emptyDigest) << "row " << row;
    ++row;
  }
  EXPECT_EQ(seen.size(), 71u);
}

}  // namespace

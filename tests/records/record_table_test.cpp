// The record table as the engine sees it: taken from the loaded module through
// HeurGetDetectionInfo, before and after start-ups. The module is loaded once
// for the whole program, so the first look at the table sees it exactly as
// the module was loaded, patterns still encoded.
//
// The golden dump tests/records/record_table.golden is rewritten by running
// this test with VX_REBASE=1 (e.g. `VX_REBASE=1 ctest -R records_tests`).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "platform/zezavivo/zezavivo_test.h"
#include "records/detection_record.h"
#include "records/record_table.h"
#include "tests/records/record_dump.h"
#include "tests/support/loaded_module.h"

namespace fs = std::filesystem;

namespace {

fs::path SourceDir() { return fs::path(std::getenv("VX_SOURCE_DIR")) / "tests" / "records"; }

using PatternBytes = std::vector<std::vector<uint8_t>>;

class RecordTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = new LoadedModule();
    DetectionRecord** table = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(module_->heurGetDetectionInfo(&table, &count), 1);
    asLoaded_ = new PatternBytes(Patterns(table, count));
    flagsAsLoaded_ = 0;
    for (uint32_t i = 0; i < count; ++i) flagsAsLoaded_ |= table[i]->summaryFlags;
  }
  static void TearDownTestSuite() {
    delete module_;
    delete asLoaded_;
  }
  void SetUp() override { ZvTestReset(); }

  static PatternBytes Patterns(DetectionRecord** table, uint32_t count) {
    PatternBytes out;
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t p = 0; p < table[i]->patternCount; ++p) {
        // Packed fields are read by value, never bound to references.
        const uint8_t* bytes = table[i]->patterns[p].bytes;
        uint32_t length = table[i]->patterns[p].length;
        out.emplace_back(bytes, bytes + length);
      }
    return out;
  }

  static std::vector<DetectionRecord*> Table() {
    DetectionRecord** table = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(module_->heurGetDetectionInfo(&table, &count), 1);
    return std::vector<DetectionRecord*>(table, table + count);
  }

  static LoadedModule* module_;
  static PatternBytes* asLoaded_;
  static uint8_t flagsAsLoaded_;
};

LoadedModule* RecordTableTest::module_ = nullptr;
PatternBytes* RecordTableTest::asLoaded_ = nullptr;
uint8_t RecordTableTest::flagsAsLoaded_ = 0;

// A module directory with the sibling modules but without pubdir.inx: a
// start-up there gets through the record preparation and then fails.
class DirectoryWithoutIndex {
 public:
  DirectoryWithoutIndex() {
    dir_ = fs::temp_directory_path() / ("records-moddir-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    PlaceSiblingModules(dir_);
    ZvTestOverrideModuleDirectory((dir_.string() + "\\").c_str());
  }
  ~DirectoryWithoutIndex() {
    ZvTestOverrideModuleDirectory(nullptr);
    fs::remove_all(dir_);
  }

 private:
  fs::path dir_;
};

// The record's packed fields, as values: they may not be bound to references.
uint32_t Id(const DetectionRecord* r) { return r->detectionId; }
RecordCheck CheckOf(const DetectionRecord* r) { return r->check; }

std::vector<uint8_t> Decoded(const std::vector<uint8_t>& encoded) {
  std::vector<uint8_t> out;
  for (uint8_t b : encoded) out.push_back(static_cast<uint8_t>(b - kPatternDecrement));
  return out;
}

TEST_F(RecordTableTest, StartUpsDecodeThePatternsOnceAndSetBothFlags) {
  ASSERT_EQ(asLoaded_->size(), 6u);
  EXPECT_EQ(flagsAsLoaded_, 0) << "flags are computed by the start-up, not stored";

  PatternBytes expected;
  for (const auto& bytes : *asLoaded_) expected.push_back(Decoded(bytes));
  ASSERT_NE(expected, *asLoaded_);

  // A start-up that fails after the preparation has decoded already.
  {
    DirectoryWithoutIndex noIndex;
    ASSERT_EQ(module_->libInit(), 0);
  }
  std::vector<DetectionRecord*> table = Table();
  EXPECT_EQ(Patterns(table.data(), table.size()), expected);

  // Two full start-ups with a shut-down between: nothing is decoded again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(module_->libInit(), 1) << "round " << round;
    table = Table();
    EXPECT_EQ(Patterns(table.data(), table.size()), expected) << "round " << round;
    for (const DetectionRecord* record : table)
      EXPECT_EQ(record->summaryFlags, kRecordHasConditions | kRecordNeedsContent)
          << record->detectionId;
    EXPECT_EQ(module_->libDeinit(), 0);
  }
}

TEST_F(RecordTableTest, HandsOutTheSameArrayOnEveryCall) {
  DetectionRecord** first = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(module_->heurGetDetectionInfo(&first, &count), 1);
  EXPECT_EQ(count, 126u);
  for (int step = 0; step < 3; ++step) {
    if (step == 1) {
      ASSERT_EQ(module_->libInit(), 1);
    } else if (step == 2) {
      ASSERT_EQ(module_->libDeinit(), 0);
    }
    DetectionRecord** again = nullptr;
    uint32_t againCount = 0;
    ASSERT_EQ(module_->heurGetDetectionInfo(&again, &againCount), 1);
    EXPECT_EQ(again, first);
    EXPECT_EQ(againCount, 126u);
  }
}

TEST_F(RecordTableTest, NullPointersWriteNothing) {
  DetectionRecord** table = reinterpret_cast<DetectionRecord**>(0x1234);
  uint32_t count = 77;
  EXPECT_EQ(module_->heurGetDetectionInfo(nullptr, &count), 0);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(module_->heurGetDetectionInfo(&table, nullptr), 0);
  EXPECT_EQ(table, reinterpret_cast<DetectionRecord**>(0x1234));
  EXPECT_EQ(module_->heurGetDetectionInfo(nullptr, nullptr), 0);
}

TEST_F(RecordTableTest, IdsAndNamesAsListed) {
  std::ifstream list(SourceDir() / "records_list.txt");
  ASSERT_TRUE(list) << "records_list.txt";
  std::vector<std::string> expected, actual;
  for (std::string line; std::getline(list, line);)
    if (!line.empty() && line[0] != '#') expected.push_back(line);
  std::vector<DetectionRecord*> table = Table();
  for (size_t i = 0; i < table.size(); ++i) {
    const DetectionRecord& r = *table[i];
    // The name field is zero-terminated within its 30 bytes.
    ASSERT_NE(std::find(r.name, r.name + sizeof r.name, '\0'), r.name + sizeof r.name);
    actual.push_back(std::to_string(i + 1) + " " + std::to_string(r.detectionId) + " " + r.name);
  }
  EXPECT_EQ(actual, expected);
}

TEST_F(RecordTableTest, IdsCoverTheirRangesOnce) {
  std::set<uint32_t> expected = {6648, 6649, 6978, 7378, 7422, 7463};
  for (uint32_t id = 10001; id <= 10124; ++id)
    if (id != 10012 && id != 10111 && id != 10113 && id != 10123) expected.insert(id);
  std::multiset<uint32_t> ids;
  for (const DetectionRecord* r : Table()) ids.insert(Id(r));
  EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()), expected);
  EXPECT_EQ(ids.size(), expected.size()) << "an id occurs twice";
}

// Which records share a check function: the import digest's seventy, the
// always-0 group of 46, and a function of its own for everyone else.
TEST_F(RecordTableTest, ChecksAreSharedExactlyByTheirGroups) {
  std::map<RecordCheck, std::set<uint32_t>> carriers;
  RecordCheck none = nullptr;
  for (const DetectionRecord* r : Table()) carriers[CheckOf(r)].insert(Id(r));
  std::set<uint32_t> digest, zero;
  for (uint32_t id = 10001; id <= 10063; ++id)
    if (id != 10012) digest.insert(id);
  for (uint32_t id = 10115; id <= 10122; ++id) digest.insert(id);
  for (uint32_t id = 10064; id <= 10110; ++id)
    if (id != 10089) zero.insert(id);
  std::set<std::set<uint32_t>> groups;
  for (const auto& [check, ids] : carriers)
    if (check != none) groups.insert(ids);
  std::set<std::set<uint32_t>> expected = {digest, zero};
  for (uint32_t id : {6648u, 6649u, 10124u, 6978u, 7378u, 7422u, 10089u, 10112u, 7463u})
    expected.insert({id});
  EXPECT_EQ(groups, expected);
  EXPECT_EQ(carriers[none], std::set<uint32_t>{10114});
}

// The always-0 checks read none of their arguments: pointers that would
// fault if touched, and a name buffer that must stay as it was.
TEST_F(RecordTableTest, AlwaysZeroChecksReadNothing) {
  auto* garbageObject = reinterpret_cast<FileWrapObject*>(0x10);
  auto* garbageImage = reinterpret_cast<PeImage*>(0x20);
  std::set<uint32_t> ids = {10064, 10110, 10089, 10112, 7463};
  for (const DetectionRecord* r : Table()) {
    if (!ids.count(Id(r))) continue;
    char name[49];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(r->check(0xFFFFFFFF, garbageObject, -7, 0xFFFFFFFF, 1, 2, 3, garbageImage, 4,
                       r->detectionId, 5, name, 6, 7, 8, 9, 10),
              0)
        << r->detectionId;
    EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, 'x')) << r->detectionId;
    ids.erase(Id(r));
  }
  EXPECT_TRUE(ids.empty());
}

// The conditions the table carries, read the way an engine reads them: the
// header field ids are exactly the ones the record format lists as occurring,
// the section fields and selectors stay within theirs, and the few shapes
// the format describes (a SizeOfCode of exactly 0x2000, 132 against 0xE9,
// code 4 twice in 7422, 606 twice with ".text" and code characteristics, 610
// once with ".rsrc") each stand in the table as described.
TEST_F(RecordTableTest, ConditionsUseOnlyTheFieldsAndShapesOfTheTable) {
  const std::set<uint16_t> expectedHeaderIds = {
      32, 33, 37, 39, 40, 41, 42, 43, 44, 46, 48, 49, 50, 51, 54, 55, 57, 59, 60, 61, 62, 64,
      69, 71, 72, 73, 77, 79, 81, 87, 89, 93, 97, 100, 101, 102, 103, 129, 130, 132, 145, 150, 197};
  std::set<uint16_t> headerIds;
  std::set<uint8_t> sectionFields;
  uint32_t exactCodeSize = 0, jumpAtEntry = 0, code4In7422 = 0, code4Elsewhere = 0;
  std::map<uint16_t, uint32_t> engineSelectorRecords;
  for (const DetectionRecord* r : Table()) {
    const uint32_t id = Id(r);
    bool codeAtLeast = false, codeAtMost = false;
    for (uint32_t i = 0; i < r->headerConditionCount; ++i) {
      const HeaderCondition c = r->headerConditions[i];
      headerIds.insert(c.fieldId);
      if (c.fieldId == 41 && c.value == 0x2000) {
        codeAtLeast |= c.comparison == kCompareAtLeast;
        codeAtMost |= c.comparison == kCompareAtMost;
      }
      if (c.fieldId == 132 && c.value == 0xE9) ++jumpAtEntry;
      if (c.comparison == kCompareCode4) ++(id == 7422 ? code4In7422 : code4Elsewhere);
    }
    exactCodeSize += codeAtLeast && codeAtMost;
    bool entrySection = false, entryCode = false, entryName = false, entryText = false;
    bool resourceSection = false, resourceText = false;
    for (uint32_t i = 0; i < r->sectionConditionCount; ++i) {
      const SectionCondition c = r->sectionConditions[i];
      sectionFields.insert(c.fieldId);
      EXPECT_TRUE(c.selector <= kSelectorLastIndex || c.selector == kSelectorLastSection ||
                  c.selector == kSelectorEngine606 || c.selector == kSelectorEngine610)
          << id << " selector " << c.selector;
      if (c.selector == kSelectorEngine606) {
        entrySection = true;
        entryCode |= c.fieldId == kSectionCharacteristics && c.comparison == kCompareAllBits &&
                     c.value == 0x60000020;
      }
      resourceSection |= c.selector == kSelectorEngine610;
    }
    for (uint32_t i = 0; i < r->nameConditionCount; ++i) {
      const SectionNameCondition c = r->nameConditions[i];
      const std::string name(c.name, strnlen(c.name, sizeof c.name));
      EXPECT_TRUE(c.selector <= kSelectorLastIndex || c.selector == kSelectorLastSection ||
                  c.selector == kSelectorEngine606 || c.selector == kSelectorEngine610)
          << id << " name selector " << c.selector;
      if (c.selector == kSelectorEngine606) entryName = true, entryText |= name == ".text";
      if (c.selector == kSelectorEngine610) resourceSection = true, resourceText |= name == ".rsrc";
    }
    if (entrySection || entryName) {
      ++engineSelectorRecords[kSelectorEngine606];
      EXPECT_TRUE(entryText && entryCode) << id << ": 606 goes with \".text\" and code";
    }
    if (resourceSection) {
      ++engineSelectorRecords[kSelectorEngine610];
      EXPECT_TRUE(resourceText) << id << ": 610 goes with \".rsrc\"";
    }
  }
  EXPECT_EQ(headerIds, expectedHeaderIds);
  EXPECT_EQ(sectionFields, (std::set<uint8_t>{1, 2, 3, 9}));
  EXPECT_EQ(exactCodeSize, 1u) << "one record bounds SizeOfCode by 0x2000 on both sides";
  EXPECT_GE(jumpAtEntry, 1u) << "132 is compared with 0xE9";
  EXPECT_EQ(code4In7422, 2u);
  EXPECT_EQ(code4Elsewhere, 0u);
  EXPECT_EQ(engineSelectorRecords[kSelectorEngine606], 2u);
  EXPECT_EQ(engineSelectorRecords[kSelectorEngine610], 1u);
}

TEST_F(RecordTableTest, DumpMatchesGolden) {
  ASSERT_EQ(module_->libInit(), 1);
  std::vector<DetectionRecord*> table = Table();
  std::string dump = recordtest::DumpRecords(table.data(), table.size());
  EXPECT_EQ(module_->libDeinit(), 0);
  fs::path golden = SourceDir() / "record_table.golden";
  if (const char* rebase = std::getenv("VX_REBASE"); rebase && *rebase == '1') {
    std::ofstream(golden, std::ios::binary) << dump;
    GTEST_SKIP() << "rebased " << golden;
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << golden << " missing; run with VX_REBASE=1";
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(dump, text.str()) << "rebase with VX_REBASE=1 after checking the difference";
}

}  // namespace

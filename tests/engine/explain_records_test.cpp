// The explanation of each kind of record through the loaded module, as the
// host tool gathers it, on a positive fixture and on a near miss made from
// it by changing one field or one byte: the explanation must name that
// condition, that stage and its value. Observed or not, every file must get
// the same real type and the same detections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/explain.h"
#include "engine/record_eval.h"
#include "tests/records/encoded_block/fixture.h"
#include "tests/records/xor_loop_fixture.h"
#include "tests/support/infector.h"
#include "tests/support/loaded_module.h"
#include "tests/support/pe_builder.h"

namespace {

using vxtest::Bytes;
using vxtest::PeBuilder;

// The tests share one loaded module and the record table it hands out, kept in static members.
// Each test builds its bytes in memory and passes them to Explain, which runs the scan twice and
// returns one record's explanation.
class ExplainRecords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = new LoadedModule();
    ASSERT_EQ(module_->libInit(), 1);
    // The assertion returns early on failure, so table_ and count_ are set only after libInit has
    // answered 1.
    ASSERT_EQ(module_->heurGetDetectionInfo(&table_, &count_), 1);
  }
  static void TearDownTestSuite() {
    module_->libDeinit();
    delete module_;
  }

  // The parts of a scan that observing must not alter. The detection ids stay in evaluation order,
  // so a changed order counts as a difference too.
  struct Answer {
    int32_t hit = 0;
    // Value-initialised because Explain compares the whole object with memcmp: a field the module
    // leaves unwritten would otherwise hold leftover stack bytes and differ between two equal
    // scans.
    DetectionResult result{};
    std::vector<uint32_t> detections;
  };

  // Runs the same calls with or without a collector; a null one gives the plain scan. With one,
  // the order matters: the real type call is bracketed by RealTypeBegins and RealTypeEnds, and
  // RecordsAsked comes before the records are evaluated.
  static Answer Scan(vxtest::WrappedFile& file, explain::Collector* collector) {
    Answer a;
    if (collector) collector->RealTypeBegins();
    a.hit = module_->getRealTypeByContents(0, file.handle, 0, static_cast<uint32_t>(file.size), 0,
                                           &a.result);
    if (collector) collector->RealTypeEnds();
    recordeval::ScannedFile scanned(file.object, file.handle, file.size);
    if (collector) collector->RecordsAsked(scanned.isPe());
    for (const recordeval::Detection& d :
         recordeval::EvaluateRecords(scanned, table_, count_, collector))
      a.detections.push_back(d.id);
    return a;
  }

  // The record's explanation on the file; the answers observed and not are
  // the same.
  static explain::RecordExplanation Explain(const Bytes& bytes, uint32_t id) {
    vxtest::WrappedFile file(bytes);
    const Answer plain = Scan(file, nullptr);
    explain::FileExplanation explanation;
    Answer observed;
    {
      // Made only after the plain scan, so that scan runs before this collector exists. Take is
      // called inside the scope and its result stored outside, so the explanation outlives the
      // collector.
      explain::Collector collector(module_->setVerdictObserver);
      observed = Scan(file, &collector);
      explanation = collector.Take(table_, count_);
    }
    EXPECT_EQ(observed.hit, plain.hit);
    EXPECT_EQ(std::memcmp(&observed.result, &plain.result, sizeof plain.result), 0);
    EXPECT_EQ(observed.detections, plain.detections);
    for (const explain::RecordExplanation& r : explanation.records)
      if (r.id == id) return r;
    // Does not stop the test: the caller gets a default explanation, which Deciding can read even
    // if it has no steps.
    ADD_FAILURE() << "record " << id << " not explained";
    return {};
  }

  static const DetectionRecord& Record(uint32_t id) {
    for (uint32_t i = 0; i < count_; ++i)
      if (table_[i]->detectionId == id) return *table_[i];
    // GoogleTest reports the exception as a failure of the running test, so callers need no check
    // for a missing record.
    throw std::runtime_error("no record " + std::to_string(id));
  }

  static inline LoadedModule* module_ = nullptr;
  static inline DetectionRecord** table_ = nullptr;
  static inline uint32_t count_ = 0;
};

// The stage that decided, as the explanation reads it.
const explain::Step& Deciding(const explain::RecordExplanation& r) {
  // Static, so the reference returned for an explanation without steps stays valid after the call.
  // The other returns refer into r, which must outlive their use.
  static const explain::Step none;
  // Searches from the end, so the last step that did not hold wins: for held, failed, held it
  // returns the second. If every step held, the last one decided.
  for (auto s = r.steps.rbegin(); s != r.steps.rend(); ++s)
    if (!s->held) return *s;
  return r.steps.empty() ? none : r.steps.back();
}

void Put(Bytes& bytes, size_t at, const std::string& text) {
  // Grows the buffer when the text would run past its end and never shrinks it. The text is
  // written without a terminating zero.
  if (bytes.size() < at + text.size()) bytes.resize(at + text.size());
  std::memcpy(bytes.data() + at, text.data(), text.size());
}

// An image importing two functions of one DLL.
Bytes ImportingImage() {
  PeBuilder b;
  vxtest::ImportDll& dll = b.AddImportSection().Add("KERNEL32.dll");
  dll.ByName("GetProcAddress");
  dll.ByName("LoadLibraryA");
  return b.Build();
}

// An image whose certificate table covers a 3,000-byte overlay holding
// first at 0x100 and second at 0x400; *overlay is where the overlay starts.
Bytes SignedOverlay(const std::string& first, const std::string& second, uint32_t* overlay) {
  PeBuilder b;
  b.overlay = Bytes(3000, 0);
  Put(b.overlay, 0x100, first);
  Put(b.overlay, 0x400, second);
  // This build only settles the layout: the directory entry needs the overlay's offset, which is
  // not known before it. The second build writes the entry into the file.
  b.Build();
  b.SetDirectory(vxtest::kDirSecurity, b.layout.overlayOffset, 3000);
  Bytes file = b.Build();
  *overlay = b.layout.overlayOffset;
  return file;
}

// One record kind: its positive fixture (where the byte to change lies, and
// what the explanation of the positive shows), and what the near miss must
// show.
struct KindCase {
  // The positive writes its byte offset through at, relative to the start of the file. An empty
  // nearMiss marks a case that has no positive verdict to break; otherwise it receives the broken
  // explanation and the byte's new value.
  const char* label;
  uint32_t id;
  std::function<Bytes(uint32_t* at)> positive;  // writes where the byte to change lies
  const char* rule;                             // of the positive's deciding stage
  std::function<void(const explain::RecordExplanation&, uint8_t value)> nearMiss;
};

TEST_F(ExplainRecords, EachKindOnItsPositiveAndOnANearMiss) {
  const std::vector<KindCase> cases = {
      {"import digest of a file with another text (no positive exists for a built-in row)",
       10002,
       [](uint32_t* at) {
         *at = 0;
         return ImportingImage();
       },
       "import digest",
       nullptr},
      {"publisher window (6648): one byte of the entry's second string", 6648,
       [](uint32_t* at) {
         Bytes file = SignedOverlay("Quillfeather Bundleware", "Quillfeather Bundleware Signing", at);
         *at += 0x400 + 2;
         // The offset falls on the third character of the second string, the i of Quillfeather:
         // 0x69 becomes 0x33. The first string stays whole, hence the single hit expected below.
         return file;
       },
       "publisher index",
       [](const explain::RecordExplanation& r, uint8_t) {
         const explain::Step& s = Deciding(r);
         EXPECT_EQ(s.stage, "entries") << s.reading;
         EXPECT_EQ(s.values["hits"], 1) << s.reading;  // the first string alone
       }},
      {"certificate table (6649): one byte of the first string", 6649,
       [](uint32_t* at) {
         Bytes file = SignedOverlay("Wobbleton Code Signing CA", "Wobbleton Trust Services", at);
         *at += 0x100;
         return file;
       },
       "publisher index",
       [](const explain::RecordExplanation& r, uint8_t) {
         const explain::Step& s = Deciding(r);
         EXPECT_EQ(s.stage, "entries") << s.reading;
         EXPECT_EQ(s.values["kind"], "certificate") << s.reading;
       }},
      {"code signing (10124): one byte of the marker", 10124,
       [](uint32_t* at) {
         PeBuilder b;
         b.overlay = Bytes(12288, 0);
         Put(b.overlay, 0x1000, " CodeSigning ");
         Put(b.overlay, 0x1100, "Trundleby Search Bar");
         Put(b.overlay, 0x1200, "Trundleby Toolbar Services");
         Bytes file = b.Build();
         *at = b.layout.overlayOffset + 0x1001;
         // 0x1001 skips the marker's leading space and falls on its C, so 0x43 becomes 0x19. Both
         // publisher strings stay intact, which leaves the marker as the stage that fails.
         return file;
       },
       "publisher index",
       [](const explain::RecordExplanation& r, uint8_t) {
         EXPECT_EQ(Deciding(r).stage, "marker") << Deciding(r).reading;
       }},
      {"XOR loop (6978): one byte of the first pair 66 0F", 6978,
       [](uint32_t* at) {
         const vxtest::XorLoopFixture f = vxtest::PositiveXorLoopFixture();
         const Bytes file = vxtest::BuildXorLoopFile(f);
         // The decoder's first pair, at the call's target or behind it.
         const uint8_t pair[] = {0x66, 0x0F};
         *at = static_cast<uint32_t>(
             std::search(file.begin() + vxtest::FileOffsetOf(f, vxtest::CallTarget(*f.callAt, f.callLow)),
                         file.end(), std::begin(pair), std::end(pair)) -
             file.begin());
         return file;
       },
       "XOR loop",
       [](const explain::RecordExplanation& r, uint8_t) {
         const explain::Step& s = Deciding(r);
         EXPECT_EQ(s.stage, "loop") << s.reading;
         EXPECT_EQ(s.values["pairs"], 223) << s.reading;
       }},
      {"encoded block (7378): the first byte of the start-up code", 7378,
       [](uint32_t* at) {
         // The builder is passed in so that its section's final raw offset can be read after the
         // build; adding kEntryAt turns it into a file offset.
         PeBuilder b;
         Bytes file = vxtest::EncodedBlockFile{}.Build(&b);
         *at = b.Section(0).outPointerToRawData + vxtest::EncodedBlockFile::kEntryAt;
         return file;
       },
       "decoded block",
       [](const explain::RecordExplanation& r, uint8_t value) {
         const explain::Step& s = Deciding(r);
         EXPECT_EQ(s.rule, "main routine") << s.reading;
         EXPECT_EQ(s.stage, "start-up shape") << s.reading;
         // Room for two hex digits and the terminator. The format pads with a zero and uses
         // capitals, so 0x0F gives 0F, and the explanation's byte text must begin the same way.
         char first[3];
         std::snprintf(first, sizeof first, "%02X", value);
         EXPECT_EQ(s.values["bytes"].get<std::string>().substr(0, 2), first) << s.reading;
       }},
      {"infector entry (7422): the first byte of the start-up code", 7422,
       [](uint32_t* at) {
         const vxtest::Infection infection = vxtest::Infect(vxtest::SmallHost());
         *at = infection.entryOffset;
         return infection.file;
       },
       "infector entry",
       [](const explain::RecordExplanation& r, uint8_t) {
         const explain::Step& s = Deciding(r);
         EXPECT_EQ(s.rule, "infector entry") << s.reading;
         EXPECT_EQ(s.stage, "prologue") << s.reading;
         EXPECT_EQ(s.values["step"], "three pushes") << s.reading;
       }},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.label);
    uint32_t at = 0;
    Bytes file = c.positive(&at);
    const explain::RecordExplanation positive = Explain(file, c.id);
    ASSERT_EQ(positive.outcome, explain::RecordOutcome::kChecked);
    EXPECT_EQ(Deciding(positive).rule, c.rule) << Deciding(positive).reading;
    // Without a near miss the unchanged file itself must fail: the check is reached, gives verdict
    // 0, and the deciding step did not hold.
    if (!c.nearMiss) {
      EXPECT_EQ(positive.verdict, 0);
      EXPECT_FALSE(Deciding(positive).held);
      continue;
    }
    EXPECT_NE(positive.verdict, 0);
    EXPECT_TRUE(Deciding(positive).held) << Deciding(positive).reading;
    ASSERT_LT(at, file.size());
    // XOR with a nonzero constant changes the byte whatever it was, for example 0x66 to 0x3C, and
    // keeps the file's length.
    file[at] ^= 0x5A;
    const explain::RecordExplanation broken = Explain(file, c.id);
    // The outcome must still be kChecked: the changed byte may fail the check itself, but not a
    // condition tested before it.
    ASSERT_EQ(broken.outcome, explain::RecordOutcome::kChecked);
    EXPECT_EQ(broken.verdict, 0);
    c.nearMiss(broken, file[at]);
  }
}

// The import digest names the text's digest: the one of the file's own
// import text, which `heurscan info` prints as import_list_md5.
TEST_F(ExplainRecords, ImportDigestNamesTheTextsDigest) {
  const explain::RecordExplanation r = Explain(ImportingImage(), 10002);
  const explain::Step& s = Deciding(r);
  EXPECT_EQ(s.stage, "digest lookup");
  // Counts the DLL once, although two functions are imported from it.
  EXPECT_EQ(s.values["dlls"], 1);
  // MD5 of "kernel32.dll.getprocaddress,kernel32.dll.loadlibrarya".
  EXPECT_EQ(s.values["digest"], "339c1642a3679fb07f1c54456d0cb16b");
  EXPECT_NE(s.reading.find("no row of the table for 10002"), std::string::npos) << s.reading;
}

// Conditions: the engine's own, header, section and name, each named with
// the value found when it is the one that fails.
TEST_F(ExplainRecords, NamesTheFailingConditionAndItsValue) {
  struct ConditionCase {
    const char* label;
    uint32_t id;
    std::function<void(PeBuilder&)> change;
    recordeval::ConditionKind kind;
    uint32_t position;  // 1-based among the record's conditions
    const char* reading;
    bool nearMiss;
  };
  // In the header case 0x0002 lacks 0x100 of the wanted 0x102. In the section case 0x40000040
  // shares only 0x40000000 with 0x60000020. Only the name case, one letter off, is expected to
  // count as a near miss.
  const std::vector<ConditionCase> cases = {
      {"header: Characteristics without the 32-bit machine bit", 6978,
       [](PeBuilder& b) { b.file.characteristics = 0x0002; }, recordeval::ConditionKind::kHeader, 1,
       "Characteristics is 2, wants the bits 0x102", false},
      {"section: the entry section without code bits", 10064,
       [](PeBuilder& b) { b.Section(0).characteristics = vxtest::kScnRdata; },
       recordeval::ConditionKind::kSection, 2,
       "the entry section Characteristics is 0x40000040, wants the bits 0x60000020", false},
      {"name: the entry section renamed", 10064,
       [](PeBuilder& b) { b.Section(0).name = vxtest::SectionName(".texu"); },
       recordeval::ConditionKind::kName, 3, "the entry section Name is \".texu\", wants \".text\"",
       true},
  };
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(c.label);
    PeBuilder positive;
    // The unchanged image must pass all the record's conditions and reach its check, so that the
    // failure below can only come from the one change.
    EXPECT_EQ(Explain(positive.Build(), c.id).outcome, explain::RecordOutcome::kChecked);
    PeBuilder b;
    c.change(b);
    const explain::RecordExplanation r = Explain(b.Build(), c.id);
    ASSERT_EQ(r.outcome, explain::RecordOutcome::kCondition);
    ASSERT_FALSE(r.conditions.empty());
    // The failing condition is expected last in the list, after those that held. The check for an
    // empty list has to precede this call to back().
    const explain::Condition& failed = r.conditions.back();
    EXPECT_FALSE(failed.held);
    EXPECT_EQ(failed.kind, c.kind);
    // The explanation counts positions from 0 and the cases from 1.
    EXPECT_EQ(failed.position + 1, c.position);
    EXPECT_EQ(failed.reading, c.reading);
    EXPECT_EQ(explain::NearMiss(r), c.nearMiss);
  }
}

// Record 10114's patterns: one byte of the first, named with the bytes found
// at the pattern's place.
TEST_F(ExplainRecords, NamesThePatternAndTheBytesFound) {
  const DetectionRecord& r = Record(10114);
  PeBuilder b;
  // Filled with one byte value, so the patterns copied in below are the section's only other
  // content.
  b.Section(0).data = Bytes(0x2000, 0xCC);
  for (uint32_t i = 0; i < r.patternCount; ++i) {
    const ContentPattern& p = r.patterns[i];
    // word23 serves as the offset within the section's data. The string is built with an explicit
    // length, so zero bytes inside a pattern are copied too.
    Put(b.Section(0).data, p.word23, std::string(reinterpret_cast<const char*>(p.bytes), p.length));
  }
  Bytes file = b.Build();
  const explain::RecordExplanation positive = Explain(file, 10114);
  // This record ends as kConfirmed rather than kChecked: its conditions alone give the verdict.
  EXPECT_EQ(positive.outcome, explain::RecordOutcome::kConfirmed);
  EXPECT_EQ(positive.verdict, 1);
  // Read after Build, which sets the section's raw offset. The sum is a file offset, the same form
  // in which the explanation reports the pattern's place.
  const uint32_t at = b.Section(0).outPointerToRawData + r.patterns[0].word23;
  file[at] ^= 0x5A;
  const explain::RecordExplanation broken = Explain(file, 10114);
  ASSERT_EQ(broken.outcome, explain::RecordOutcome::kCondition);
  const explain::Condition& c = broken.conditions.back();
  EXPECT_EQ(c.kind, recordeval::ConditionKind::kPattern);
  // Patterns are numbered from 1 here, so this is r.patterns[0], the one whose first byte was
  // changed.
  EXPECT_EQ(c.json["pattern"], 1);
  EXPECT_EQ(c.json["offset"], at);
  char first[3];
  std::snprintf(first, sizeof first, "%02X", file[at]);
  EXPECT_EQ(c.json["found"].get<std::string>().substr(0, 2), first);
}

}  // namespace

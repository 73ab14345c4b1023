// The explanation of every catalogue entry on near misses made from its
// positive fixture: each profile row broken in turn on the snapshot (as the
// catalogue test breaks them) must come out as that row, with its field and
// the value it now finds; the probe content's first byte changed in the file
// must come out as a failed probe step that covers that byte and, where the
// step shows bytes, the byte's new value. With and without the observer the
// detector must answer the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/explain.h"
#include "engine/explain_text.h"
#include "frame/observer.h"
#include "tests/detectors/catalogue_cases.h"
#include "tests/detectors/row_breaks.h"

namespace vxtest {
namespace {

// The module's export, here over the module's code linked in.
int32_t VORIDEV1_CALL SetObserverHere(const VerdictObserver* observer) {
  SetCurrentObserver(observer);
  return 1;
}

struct Explained {
  Verdict verdict;
  explain::DetectorExplanation detector;
};

// One detector over the snapshot, observed; and the same call unobserved,
// whose answer must be the same.
Explained Explain(uint32_t entry, WrappedFile& f, uint32_t size, const HeaderSnapshot& snap) {
  const Verdict plain = RunDetector(entry, f.object, f.handle, size, snap);
  Explained out;
  {
    explain::Collector collector(SetObserverHere);
    collector.RealTypeBegins();
    out.verdict = RunDetector(entry, f.object, f.handle, size, snap);
    collector.RealTypeEnds();
    explain::FileExplanation file = collector.Take(nullptr, 0);
    EXPECT_FALSE(file.detectors.empty());
    if (!file.detectors.empty()) out.detector = file.detectors.front();
  }
  EXPECT_EQ(CurrentObserver(), nullptr) << "the collector leaves no observer behind";
  EXPECT_EQ(out.verdict.accepted, plain.accepted);
  EXPECT_EQ(out.verdict.result.id, plain.result.id);
  EXPECT_EQ(out.verdict.result.offset, plain.result.offset);
  EXPECT_EQ(out.verdict.result.length, plain.result.length);
  return out;
}

// The rows on the break's path before the broken one still hold: the
// broken row is the first the detector meets failing.
bool FirstToFail(const Profile& profile, const RowBreak& m) {
  const DetectorInput in = InputOf(m.snap, m.size);
  const Profile* p = &profile;
  for (const auto& [row, alternative] : m.path) {
    for (uint32_t i = 0; i < row; ++i)
      if (!Holds(p->rows[i], in)) return false;
    if (alternative < 0) return true;
    // The alternatives before the one taken fail, or the any-of would hold.
    p = &p->rows[row].alternatives[alternative];
  }
  return true;
}

class ExplainEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ExplainEntry, HitsWithTheOffsetFound) {
  const EntryCase& c = GetParam();
  BuiltCase built = BuildCase(c);
  WrappedFile f(built.file);
  HeaderSnapshot snap;
  ASSERT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 1);
  Explained e = Explain(c.entry, f, static_cast<uint32_t>(f.size), snap);
  ASSERT_EQ(e.detector.outcome, explain::DetectorOutcome::kHit);
  EXPECT_EQ(e.detector.number, c.entry);
  EXPECT_EQ(e.detector.result.offset, built.expected);
  EXPECT_EQ(e.detector.result.id, c.id);
}

TEST_P(ExplainEntry, NamesTheBrokenRowAndItsValue) {
  const EntryCase& c = GetParam();
  BuiltCase built = BuildCase(c);
  WrappedFile f(built.file);
  HeaderSnapshot snap;
  ASSERT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 1);
  const Profile& profile = CatalogueDescription(c.entry)->profile;
  const std::vector<RowBreak> breaks =
      RowBreaks(profile, c.choices, snap, static_cast<uint32_t>(f.size));
  ASSERT_FALSE(breaks.empty());
  uint32_t named = 0;
  for (const RowBreak& m : breaks) {
    if (Meets(profile, InputOf(m.snap, m.size)) || !FirstToFail(profile, m)) continue;
    Explained e = Explain(c.entry, f, m.size, m.snap);
    ASSERT_EQ(e.detector.outcome, explain::DetectorOutcome::kProfile);
    ASSERT_FALSE(e.detector.profile.empty());
    // Down the path: each any-of row, then the alternative taken, to the row.
    const explain::Row* row = &e.detector.profile.back();
    for (const auto& [index, alternative] : m.path) {
      ASSERT_EQ(row->index, index);
      EXPECT_FALSE(row->held);
      if (alternative < 0) break;
      ASSERT_EQ(row->test, uint32_t{VORIDEV1_ROW_ANY_OF});
      ASSERT_LT(static_cast<size_t>(alternative), row->alternatives.size());
      ASSERT_FALSE(row->alternatives[alternative].empty());
      row = &row->alternatives[alternative].back();
    }
    ASSERT_EQ(row->test, static_cast<uint32_t>(m.row->test));
    if (m.row->test == ::Test::kIn || m.row->test == ::Test::kHasBits) {
      EXPECT_EQ(row->field, kFieldNames[static_cast<size_t>(m.row->field)].name);
      EXPECT_EQ(row->value, GetField(m.snap, m.size, m.row->field, m.row->index));
      EXPECT_NE(explain::RowReading(*row).find(row->field), std::string::npos);
    } else {
      ASSERT_TRUE(row->name.has_value());
      EXPECT_EQ(row->name->at(7), 'x');
      EXPECT_EQ(row->wantedName, m.row->name);
    }
    ++named;
  }
  EXPECT_GT(named, 0u);
}

// The failed step covers the file offset `at` and shows the byte there: a
// scan by its blocks or windows from its start, a read or search by its
// bytes at its offset.
bool Covers(const explain::Step& step, uint32_t at, uint8_t value) {
  const explain::Json& v = step.values;
  auto number = [&](const char* key) { return v.contains(key) ? v[key].get<int64_t>() : -1; };
  int64_t from = -1, length = -1;
  if (v.contains("start") && v.contains("blocks")) {
    from = number("start");
    length = number("blocks") * (v.contains("size") ? number("size") : 4096);
  } else if (v.contains("start") && v.contains("windows")) {
    from = number("start");
    length = number("windows") * 0x3FF0 + 16;
  } else if (v.contains("offset")) {
    from = number("offset");
    length = v.contains("length") ? number("length")
             : v.contains("found") ? static_cast<int64_t>((v["found"].get<std::string>().size() + 1) / 3)
                                   : -1;
  }
  if (from < 0 || length <= 0 || at < from || at >= from + length) return false;
  if (!v.contains("found")) return true;
  const std::string found = v["found"].get<std::string>();
  const size_t k = static_cast<size_t>(at - from) * 3;
  return k + 2 <= found.size() && std::stoul(found.substr(k, 2), nullptr, 16) == value;
}

// The first byte of what the probe found, or for the scans that report an
// offset ahead of their pattern ("EA06" 20 bytes behind it) the pattern's.
TEST_P(ExplainEntry, NamesTheProbeStepAtTheBrokenByte) {
  const EntryCase& c = GetParam();
  const BuiltCase positive = BuildCase(c);
  for (uint32_t ahead : {0u, 20u}) {
    BuiltCase built = positive;
    const uint32_t at = built.expected + ahead;
    ASSERT_LT(at, built.file.size());
    built.file[at] ^= 0x5A;
    const uint8_t value = built.file[at];
    WrappedFile f(built.file);
    HeaderSnapshot snap;
    ASSERT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 1);
    Explained e = Explain(c.entry, f, static_cast<uint32_t>(f.size), snap);
    if (e.detector.outcome == explain::DetectorOutcome::kHit) continue;  // a byte it does not test
    ASSERT_EQ(e.detector.outcome, explain::DetectorOutcome::kProbe);
    std::string steps;
    bool covered = false;
    for (const explain::Step& step : e.detector.steps) {
      steps += "\n  " + step.rule + ": " + step.reading;
      covered = covered || (!step.held && Covers(step, at, value));
    }
    EXPECT_TRUE(covered) << "byte at " << at << " now " << int(value) << steps;
    return;
  }
  ADD_FAILURE() << "no broken byte made the probe decline";
}

INSTANTIATE_TEST_SUITE_P(AllEntries, ExplainEntry, ::testing::ValuesIn(CatalogueCases()),
                         [](const ::testing::TestParamInfo<EntryCase>& info) {
                           return CaseTestName(info.param);
                         });

}  // namespace
}  // namespace vxtest

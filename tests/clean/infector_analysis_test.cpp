// The infector analysis and record 7422's check over samples of the
// synthetic infector: the six values come back exactly as the infection
// chose them, for every tail and loop shape, small and real hosts; the
// prologue's fixed windows (the pushes within 17 records, 1024 entry bytes,
// the call reaching less than 48 bytes) and the gate's Key hold at their
// bounds; no clean file of the real corpus is confirmed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/checks.h"
#include "records/record_table.h"
#include "engine/record_eval.h"
#include "tests/clean/clean_fixture.h"
#include "tests/support/corpus.h"
#include "tests/support/installed.h"

namespace vxtest {
namespace {

using InfectorAnalysis = DisasmTest;

int32_t Check(const Bytes& file) {
  Model model(file);
  return InfectorEntryCheck(0, model.file.object(), model.file.handle(),
                            static_cast<uint32_t>(file.size()), 0, 0, 0, model.get(), 0, 7422, 0,
                            nullptr, 0, 0, 0, 0, 0);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SampleCase {
  const char* name;
  InfectorModel model;
  SmallHostOptions host;
};

InfectorModel With(void (*change)(InfectorModel&)) {
  InfectorModel m;
  change(m);
  return m;
}

const SampleCase kSamples[] = {
    {"tail a", {}, {}},
    {"tail b", With([](InfectorModel& m) { m.tail = InfectorTail::kB; m.seed = 2; }), {}},
    {"tail c", With([](InfectorModel& m) { m.tail = InfectorTail::kC; m.seed = 3; }), {}},
    {"tail d", With([](InfectorModel& m) { m.tail = InfectorTail::kD; m.seed = 4; }), {}},
    {"loop ends on cmp", With([](InfectorModel& m) { m.loopCmp = true; m.seed = 5; }), {}},
    {"dll host", With([](InfectorModel& m) { m.seed = 6; }), {.dll = true}},
    {"block offsets t = 0", With([](InfectorModel& m) { m.blockOffset = 0x400; }), {}},
    {"t = 1", With([](InfectorModel& m) { m.blockOffset = 0x401; }), {}},
    {"t = 2", With([](InfectorModel& m) { m.blockOffset = 0x402; m.tail = InfectorTail::kC; }), {}},
    {"t = 3", With([](InfectorModel& m) { m.blockOffset = 0x403; m.tail = InfectorTail::kD; }), {}},
    {"bias 0 and a key of all bits",
     With([](InfectorModel& m) { m.bias = 0; m.key = 0xFFFFFFFF; }), {}},
    {"negative bias", With([](InfectorModel& m) { m.bias = 0xFFFF0000; m.tail = InfectorTail::kB; }),
     {}},
    {"512 bytes moved", With([](InfectorModel& m) { m.movedCount = 512; }), {}},
    {"16 nops before the pushes", With([](InfectorModel& m) { m.leadingNops = 16; }), {}},
    {"the loop's ret 16 records after its load",
     With([](InfectorModel& m) { m.loopPadding = 8; }), {}},
    {"the bias complete at the 16th record from the ret",
     With([](InfectorModel& m) { m.biasPadding = 6; m.tail = InfectorTail::kC; }), {}},
    {"the body's first factor 9 records back",
     With([](InfectorModel& m) { m.factorPadding = 8; }), {}},
    {"an anchor discarded by a call through a register",
     With([](InfectorModel& m) { m.anchorReset = 1; }), {}},
    {"the load after the pushes 0x25001", With([](InfectorModel& m) { m.bodySpan = 0x25001; }), {}},
    {"the load after the pushes 0x2FFFF", With([](InfectorModel& m) { m.bodySpan = 0x2FFFF; }), {}},
    {"the loop's count 0x2001", With([](InfectorModel& m) { m.loopCount = 0x2001; }), {}},
    {"the loop's count 0xFFFF", With([](InfectorModel& m) { m.loopCount = 0xFFFF; }), {}},
    // One factor found (a setting short) fails only at the window's end.
    {"the bias's second factor cleared, not loaded",
     With([](InfectorModel& m) { m.biasOneFactor = true; }), {}},
    {"the bias's last term 15 records back, before the ret",
     With([](InfectorModel& m) { m.biasLessEarly = true; m.loopPadding = 6; }), {}},
};

TEST_F(InfectorAnalysis, RecoversTheChosenValuesOfEverySample) {
  for (const SampleCase& c : kSamples) {
    SCOPED_TRACE(c.name);
    const Infection in = Infect(SmallHost(c.host), c.model);
    EntryValues got;
    ASSERT_EQ(Analyse(in.file, &got), 1);
    EXPECT_EQ(got, ExpectedValues(in));
    EXPECT_EQ(Check(in.file), 1);
  }
}

TEST_F(InfectorAnalysis, CleanHostsAndBrokenProloguesAreRefused) {
  EntryValues got;
  EXPECT_EQ(Analyse(SmallHost(), &got), 0);
  EXPECT_EQ(Check(SmallHost()), 0);

  struct Refusal {
    const char* name;
    InfectorModel model;
  };
  const Refusal refusals[] = {
      {"the pushes start at record 17", With([](InfectorModel& m) { m.leadingNops = 17; })},
      {"a Key of 0 fails the gate", With([](InfectorModel& m) { m.key = 0; })},
      {"the loop's ret 17 records after its load",
       With([](InfectorModel& m) { m.loopPadding = 9; })},
      {"the bias complete at the 17th record from the ret",
       With([](InfectorModel& m) { m.biasPadding = 7; })},
      {"the body's first factor 10 records back",
       With([](InfectorModel& m) { m.factorPadding = 9; })},
      {"the loop ends on cmp ecx, 1",
       With([](InfectorModel& m) { m.loopCmp = true; m.loopCmpValue = 1; })},
      {"no anchor after the call through a register",
       With([](InfectorModel& m) { m.anchorReset = 2; })},
      // The count is then no hit, the decryption loop's loads two: no third hit.
      {"the load after the pushes 0x25000", With([](InfectorModel& m) { m.bodySpan = 0x25000; })},
      {"the load after the pushes 0x30000", With([](InfectorModel& m) { m.bodySpan = 0x30000; })},
      {"the loop's count 0x2000", With([](InfectorModel& m) { m.loopCount = 0x2000; })},
      {"the loop's count 0x10000", With([](InfectorModel& m) { m.loopCount = 0x10000; })},
      {"the bias's last term 16 records back",
       With([](InfectorModel& m) { m.biasLessEarly = true; m.loopPadding = 7; })},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const Infection in = Infect(SmallHost(), r.model);
    got = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(Analyse(in.file, &got), 0);
    EXPECT_EQ(got, (EntryValues{0x11, 0x22, 0x33, 0x44, 0x55, 0x66})) << "written on failure";
    EXPECT_EQ(Check(in.file), 0);
  }
}

// The start-up code's near call must reach less than 48 bytes ahead.
TEST_F(InfectorAnalysis, TheCallReachesLessThan48Bytes) {
  const Infection in = Infect(SmallHost());
  const uint8_t call[] = {0xE8, 0x02, 0x00, 0x00, 0x00};
  const auto at = std::search(in.file.begin() + in.entryOffset, in.file.end(), std::begin(call),
                              std::end(call));
  ASSERT_NE(at, in.file.end());
  for (const auto& [reach, expected] : {std::pair{47, 1}, std::pair{48, 0}}) {
    Bytes file = in.file;
    file[static_cast<size_t>(at - in.file.begin()) + 1] = static_cast<uint8_t>(reach);
    EntryValues got;
    EXPECT_EQ(Analyse(file, &got), expected) << "reach " << reach;
  }
}

// 1024 entry bytes are needed: the start-up code copied to 1024 and to 1023
// bytes before the end of the file, with the entry point moved there.
TEST_F(InfectorAnalysis, NeedsAll1024EntryBytes) {
  const Infection in = Infect(SmallHost());
  for (const auto& [left, expected] : {std::pair{1024u, 1}, std::pair{1023u, 0}}) {
    Bytes file = in.file;
    const uint32_t at = static_cast<uint32_t>(file.size()) - left;
    std::copy(in.startupCode.begin(), in.startupCode.end(), file.begin() + at);
    // The entry point's RVA in the last section.
    const uint32_t rvaOfL = in.bodyRva - (in.bodyFileOffset - in.bodyOffset);
    const uint32_t rva = rvaOfL + (at - in.bodyOffset);
    const uint32_t pe = file[60] | file[61] << 8;
    for (int k = 0; k < 4; ++k) file[pe + 24 + 16 + k] = static_cast<uint8_t>(rva >> (8 * k));
    EntryValues got;
    EXPECT_EQ(Analyse(file, &got), expected) << left << " bytes left";
    if (expected) {
      EXPECT_EQ(got, ExpectedValues(in));
    }
  }
}

// Record 7422 as the engine evaluates it: its header and section conditions
// let an infected sample through to the check, which confirms it; its host
// does not meet them; the sample with the host's entry bytes put back meets
// them and is refused by the check.
TEST_F(InfectorAnalysis, Record7422LetsInfectedSamplesThroughToTheCheck) {
  PrepareDetectionRecords();
  const DetectionRecord* record = nullptr;
  for (uint32_t i = 0; i < DetectionRecordCount(); ++i) {
    if (DetectionRecordArray()[i]->detectionId == 7422) record = DetectionRecordArray()[i];
  }
  ASSERT_NE(record, nullptr);
  const auto evaluate = [&](const Bytes& bytes) {
    MemoryFile f(bytes);
    recordeval::ScannedFile file(f.object(), f.handle(), f.size());
    return recordeval::EvaluateRecord(file, *record);
  };
  for (bool dll : {false, true}) {
    SCOPED_TRACE(dll ? "dll" : "exe");
    const Bytes host = SmallHost({.dll = dll});
    const Infection in = Infect(host);
    const recordeval::RecordOutcome infected = evaluate(in.file);
    EXPECT_TRUE(infected.applies && infected.checked);
    EXPECT_EQ(infected.verdict, 1);
    EXPECT_FALSE(evaluate(host).applies);
    Bytes restored = in.file;
    std::copy(host.begin() + in.entryOffset, host.begin() + in.entryOffset + in.movedCount,
              restored.begin() + in.entryOffset);
    const recordeval::RecordOutcome put = evaluate(restored);
    EXPECT_TRUE(put.applies && put.checked);
    EXPECT_EQ(put.verdict, 0);
  }
}

// An infection of `host` whose start-up code and int3s fill all 1024 entry
// bytes, with those bytes' records; nothing when the code does not fit them
// or the records fill all 256 the analysis decodes.
struct FullEntry {
  Infection in;
  std::vector<InstructionRecord> records;
};
std::optional<FullEntry> FillEntry(const Bytes& host, InfectorModel model) {
  model.movedCount = 1024;
  model.bodySize = 0x2000;  // the analysis does not look at the body
  FullEntry e;
  try {
    e.in = Infect(host, model);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  e.records.resize(256);
  e.records.resize(DisasmDecode(e.in.startupCode.data(), 1024, e.records.data(), 256));
  if (e.records.size() == 256) return std::nullopt;
  return e;
}

// The walk and the gate leave the last 16 records of the entry bytes alone:
// the record after the one that completes the tail (the tail's first) must
// lie below n - 16. All 1024 entry bytes are moved: the start-up code, then
// one-byte int3s. Seven-byte junk leas after the pushes and one-byte nops
// before the bias arithmetic move the tail back in the window a byte at a
// time; the search finds the layouts that leave 17 and 16 records from the
// one after the tail's first to the end.
TEST_F(InfectorAnalysis, TheGateKeepsTheLast16RecordsBehindTheTail) {
  const Bytes host = SmallHost();
  bool seen[2] = {false, false};
  for (uint32_t junk = 100; junk < 140 && !(seen[0] && seen[1]); ++junk) {
    for (uint32_t nops = 0; nops <= 6; ++nops) {
      InfectorModel model;
      model.junkLeas = junk;
      model.biasPadding = nops;
      const std::optional<FullEntry> e = FillEntry(host, model);
      if (!e) continue;
      const Infection& in = e->in;
      const std::vector<InstructionRecord>& r = e->records;
      const uint32_t n = static_cast<uint32_t>(r.size());
      // Tail a: mov r, imm32; add eax, imm32; push; ret.
      uint32_t tail = 0;
      for (uint32_t i = 0; i + 3 < n && !tail; ++i) {
        if (r[i].mnemonic == kUdMov && r[i].length == 5 && r[i + 1].mnemonic == kUdAdd &&
            r[i + 1].length == 5 && r[i + 2].mnemonic == kUdPush && r[i + 3].mnemonic == kUdRet) {
          tail = i;
        }
      }
      ASSERT_NE(tail, 0u);
      const uint32_t behind = n - (tail + 1);
      if (behind != 17 && behind != 16) continue;
      SCOPED_TRACE(::testing::Message() << "n " << n << ", tail at " << tail);
      EntryValues got;
      EXPECT_EQ(Analyse(in.file, &got), behind == 17 ? 1 : 0);
      if (behind == 17) {
        EXPECT_EQ(got, ExpectedValues(in));
      }
      seen[behind - 16] = true;
    }
  }
  EXPECT_TRUE(seen[0] && seen[1]) << "no layout left 16 and 17 records behind the tail";
}

// The bias arithmetic must be complete within 16 records of the ret, and its
// last record may not be both the sixteenth examined and the last record
// below n - 16. The tail comes first here, so that the gate lets the bias
// arithmetic reach the end of the window; the search places its last
// record (sub edx, ecx) at the positions that matter.
TEST_F(InfectorAnalysis, TheBiasMayNotEndOnTheLastRecordOfBothWindows) {
  const Bytes host = SmallHost();
  struct Wanted {
    uint32_t examined;  // which record of the second walk the sub is (1 = the ret)
    uint32_t behind;    // records from the sub to the end
    int32_t expected;
  };
  const Wanted wanted[] = {{16, 17, 0}, {16, 18, 1}, {15, 17, 1}};
  bool seen[std::size(wanted)] = {};
  const auto allSeen = [&] { return std::all_of(std::begin(seen), std::end(seen), [](bool b) { return b; }); };
  for (uint32_t junk = 110; junk < 140 && !allSeen(); ++junk) {
    for (uint32_t nops = 0; nops <= 8; ++nops) {
      for (uint32_t padding : {1u, 2u}) {
        InfectorModel model;
        model.junkLeas = junk;
        model.loopPadding = nops;
        model.biasPadding = padding;
        model.tailFirst = true;
        const std::optional<FullEntry> e = FillEntry(host, model);
        if (!e) continue;
        const std::vector<InstructionRecord>& r = e->records;
        const uint32_t n = static_cast<uint32_t>(r.size());
        uint32_t ret = 0, sub = 0;  // the loop's ret (the first) and the last sub
        for (uint32_t i = 0; i < n; ++i) {
          if (!ret && r[i].mnemonic == kUdRet) ret = i;
          if (r[i].mnemonic == kUdSub) sub = i;
        }
        ASSERT_TRUE(ret && sub > ret);
        for (size_t w = 0; w < std::size(wanted); ++w) {
          if (sub - ret + 1 != wanted[w].examined || n - sub != wanted[w].behind) continue;
          SCOPED_TRACE(::testing::Message() << "n " << n << ", ret at " << ret << ", sub at " << sub);
          EntryValues got;
          EXPECT_EQ(Analyse(e->in.file, &got), wanted[w].expected);
          seen[w] = true;
        }
      }
    }
  }
  for (size_t w = 0; w < std::size(wanted); ++w) {
    EXPECT_TRUE(seen[w]) << "no layout for case " << w;
  }
}

TEST_F(InfectorAnalysis, WithoutDisasmLibTheCheckAnswers0) {
  const Infection in = Infect(SmallHost());
  PublishDisasmEntry(nullptr);
  EXPECT_EQ(Check(in.file), 0);
}

// Real hosts: every infectable PE32 of the corpus, infected with a seed of
// its own, analyses to its values and its routine emulates to the count; no
// clean file of the corpus is confirmed.
TEST_F(InfectorAnalysis, RealHostsInfectedAndClean) {
  const std::vector<std::string> corpus = CorpusFiles();
  VX_REQUIRE_INSTALLED(!corpus.empty(), "the corpus");
  int infected = 0, clean = 0, dlls = 0;
  uint32_t seed = 100;
  for (const std::string& path : corpus) {
    const Bytes host = ReadFile(path);
    if (host.empty() || host.size() > (16u << 20)) continue;
    EXPECT_EQ(Check(host), 0) << path;
    ++clean;
    InfectorModel model;
    model.seed = ++seed;
    model.tail = static_cast<InfectorTail>(seed % 4);
    model.movedCount = 257 + seed % 256;
    if (!InfectionObstacle(host, model).empty()) continue;
    SCOPED_TRACE(path);
    const Infection in = Infect(host, model);
    EntryValues got;
    ASSERT_EQ(Analyse(in.file, &got), 1);
    EXPECT_EQ(got, ExpectedValues(in));
    uint32_t count = 0;
    EXPECT_EQ(EmulateInfection(in, &count), 1);
    EXPECT_EQ(count, in.movedCount);
    ++infected;
    const uint32_t pe = GetU32(host, 60);
    if (GetU16(host, pe + 22) & 0x2000) ++dlls;
  }
  EXPECT_GE(infected, 50) << "of " << clean << " corpus files";
  EXPECT_GT(dlls, 0);
  EXPECT_GT(infected - dlls, 0);
  std::printf("%d corpus hosts infected and analysed (%d DLLs), %d clean files refused\n",
              infected, dlls, clean);
}

}  // namespace
}  // namespace vxtest

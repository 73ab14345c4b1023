// The 7422 repair end to end, through HeurClean of the loaded module, on
// files infected by the test infector: small hosts for the edge cases of the
// repair, and real PE32 executables and DLLs of the corpus for round trips
// that must give back the host byte for byte, but for the fields listed.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zazavoz/zazavoz_test.h"
#include "tests/support/corpus.h"
#include "tests/support/infector.h"
#include "tests/support/started_module.h"
#include "tests/support/nasm.h"
#include "tests/support/pe_builder.h"

namespace vxtest {
namespace {

constexpr uint32_t kActions[] = {147, 173, 175};

void PutU32(Bytes& file, uint32_t offset, uint32_t value) {
  for (int k = 0; k < 4; ++k) file.at(offset + k) = static_cast<uint8_t>(value >> (8 * k));
}

struct PefileFacts {
  uint32_t generatedChecksum = 0, storedChecksum = 0, sizeOfImage = 0;
  std::string expectedSizeOfImage;  // "-" when SectionAlignment is 0
};

// One pefile run over many files.
std::vector<PefileFacts> AskPefile(const std::vector<std::string>& paths) {
  std::string command = "/usr/bin/python3 '" + SourcePath("tests/clean/repair_oracle.py") + "'";
  for (const std::string& p : paths) command += " '" + p + "'";
  std::vector<PefileFacts> facts;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return facts;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream in(line);
    PefileFacts f;
    in >> f.generatedChecksum >> f.storedChecksum >> f.sizeOfImage >> f.expectedSizeOfImage;
    facts.push_back(f);
  }
  pclose(pipe);
  return facts;
}

class InfectedFiles : public StartedModuleTest {
 protected:
  void TearDown() override {
    ZazavozTestLimitWrites(-1);
    EXPECT_EQ(ZazavozTestOpenHandles(), handlesBefore_) << "a handle was left open";
  }
  // HeurClean of id 7422: the return value and the result code.
  static std::pair<int32_t, int32_t> Clean(const std::string& path, uint32_t action) {
    int32_t code = 0;
    const int32_t ret = module_->heurClean(path.c_str(), 0, 0, 0, 7422, 0, action, &code, 0);
    return {ret, code};
  }
  int32_t handlesBefore_ = ZazavozTestOpenHandles();
};

// Offsets of the header fields a round trip may change.
struct FieldOffsets {
  uint32_t sizeOfImage, checkSum, stackReserve, heapReserve;
  uint32_t lastVirtualSize, lastSizeOfRawData, lastCharacteristics;
};

FieldOffsets FieldsOf(const Bytes& file, const Infection& inf) {
  const uint32_t opt = GetU32(file, 0x3C) + 24;
  const uint32_t sh = inf.lastSectionHeaderOffset;
  return {opt + 56, opt + 64, opt + 72, opt + 80, sh + 8, sh + 16, sh + 36};
}

// The repair gives back the host but for: SizeOfImage and CheckSum, which it
// recomputes (checked against pefile), and what the infection changed and
// the repair leaves: the last section's VirtualSize and Characteristics and
// the stack and heap reserve marks. The SizeOfRawData of the section that
// held the body is set back to where the body began, which is the host's;
// a body that was zeroed instead keeps the infected SizeOfRawData. Compared
// up to `end` (the whole host by default).
void ExpectHostBack(const Bytes& host, const Bytes& repaired, const Infection& inf,
                    bool bodyZeroed = false) {
  const size_t end = bodyZeroed ? inf.bodyOffset : host.size();
  if (!bodyZeroed) {
    ASSERT_EQ(repaired.size(), host.size());
  }
  ASSERT_GE(repaired.size(), end);
  const FieldOffsets f = FieldsOf(host, inf);
  std::set<uint32_t> allowed = {f.sizeOfImage,  f.checkSum,        f.stackReserve,
                                f.heapReserve,  f.lastVirtualSize, f.lastCharacteristics};
  if (bodyZeroed) allowed.insert(f.lastSizeOfRawData);
  for (size_t i = 0; i < end; ++i) {
    if (repaired[i] == host[i]) continue;
    const uint32_t field = static_cast<uint32_t>(i) & ~3u;
    ASSERT_TRUE(allowed.count(field)) << "byte " << i << " differs from the host";
  }
  const uint32_t rawSize = GetU32(repaired, f.lastSizeOfRawData);
  EXPECT_EQ(rawSize, bodyZeroed ? GetU32(inf.file, f.lastSizeOfRawData) : inf.hostSizeOfRawData);
  EXPECT_EQ(GetU32(repaired, f.lastVirtualSize), GetU32(inf.file, f.lastVirtualSize));
}

TEST_F(InfectedFiles, RoundTripsOnRealHosts) {
  const std::vector<std::string> corpus = CorpusFiles();
  ASSERT_FALSE(corpus.empty()) << "no corpus (scripts/bootstrap.sh installs it)";
  struct Trip {
    std::string name;
    Bytes host;
    Infection infection;
    std::unique_ptr<TempFile> file;
  };
  std::vector<Trip> trips;
  int dlls = 0, executables = 0;
  uint32_t seed = 0;
  for (const std::string& path : corpus) {
    if (trips.size() >= 64) break;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) continue;
    Bytes host;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
      host.insert(host.end(), buffer, buffer + n);
    std::fclose(in);
    InfectorModel model;
    model.seed = ++seed;
    model.movedCount = 257 + (seed * 37) % 256;  // 257 ... 512
    model.tail = static_cast<InfectorTail>(seed % 4);
    if (!InfectionObstacle(host, model).empty()) continue;
    const bool dll = (GetU16(host, GetU32(host, 0x3C) + 22) & 0x2000) != 0;
    // Every executable, and the DLLs up to the count.
    if (dll && dlls >= 48) continue;
    (dll ? dlls : executables) += 1;
    Trip t{path, host, Infect(host, model), nullptr};
    t.file = std::make_unique<TempFile>(t.infection.file);
    trips.push_back(std::move(t));
  }
  std::printf("%zu round trips: %d executables, %d DLLs\n", trips.size(), executables, dlls);
  ASSERT_GE(trips.size(), 50u);
  EXPECT_GT(executables, 0);
  EXPECT_GT(dlls, 0);

  std::vector<std::string> paths;
  for (Trip& t : trips) {
    SCOPED_TRACE(t.name);
    ASSERT_NE(t.infection.file, t.host);
    EXPECT_EQ(Clean(t.file->path(), 147), std::make_pair(1, 1999));
    paths.push_back(t.file->path());
  }
  const std::vector<PefileFacts> facts = AskPefile(paths);
  ASSERT_EQ(facts.size(), trips.size());
  for (size_t i = 0; i < trips.size(); ++i) {
    SCOPED_TRACE(trips[i].name);
    ExpectHostBack(trips[i].host, trips[i].file->Contents(), trips[i].infection);
    EXPECT_EQ(facts[i].storedChecksum, facts[i].generatedChecksum);
    EXPECT_EQ(std::to_string(facts[i].sizeOfImage), facts[i].expectedSizeOfImage);
  }
}

// Every tail of the start-up code and the bounds of the moved count, for
// every action.
TEST_F(InfectedFiles, RepairedForEveryActionTailAndCount) {
  const Bytes host = SmallHost();
  for (InfectorTail tail : {InfectorTail::kA, InfectorTail::kB, InfectorTail::kC, InfectorTail::kD}) {
    for (uint32_t moved : {257u, 512u}) {
      for (uint32_t action : kActions) {
        SCOPED_TRACE("tail " + std::to_string(static_cast<int>(tail)) + " moved " +
                     std::to_string(moved) + " action " + std::to_string(action));
        InfectorModel model;
        model.tail = tail;
        model.movedCount = moved;
        const Infection inf = Infect(host, model);
        TempFile file(inf.file);
        EXPECT_EQ(Clean(file.path(), action), std::make_pair(1, 1999));
        ExpectHostBack(host, file.Contents(), inf);
      }
    }
  }
}

// How the body goes, by its length and what lies behind it.
TEST_F(InfectedFiles, TheBodyIsCutOrZeroed) {
  struct Case {
    const char* what;
    uint32_t bodySize;
    std::optional<uint32_t> bodyInSection;
    uint32_t trailing;
    bool cut;
  } cases[] = {
      {"0x85001 to the end of the file", 0x85001, {}, 0, true},
      {"0xA0000 to the end of the file", 0xA0000, {}, 0, true},
      {"0x40000 in the section, 199 bytes behind", 0x40000, {}, 199, true},
      {"0x40000 in the section, 200 bytes behind", 0x40000, {}, 200, false},
  };
  const Bytes host = SmallHost();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InfectorModel model;
    model.bodySize = c.bodySize;
    model.bodyInSection = c.bodyInSection;
    model.trailingBytes = c.trailing;
    const Infection inf = Infect(host, model);
    TempFile file(inf.file);
    ASSERT_EQ(Clean(file.path(), 147), std::make_pair(1, 1999));
    const Bytes repaired = file.Contents();
    ExpectHostBack(host, repaired, inf, !c.cut);
    if (!c.cut) {
      ASSERT_EQ(repaired.size(), inf.file.size());
      const uint32_t end = inf.bodyOffset + c.bodySize;
      for (uint32_t i = inf.bodyOffset; i < end; ++i) ASSERT_EQ(repaired[i], 0) << i;
    }
    const std::vector<PefileFacts> facts = AskPefile({file.path()});
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].storedChecksum, facts[0].generatedChecksum);
    EXPECT_EQ(std::to_string(facts[0].sizeOfImage), facts[0].expectedSizeOfImage);
  }
}

TEST_F(InfectedFiles, SectionAlignmentZeroKeepsSizeOfImage) {
  SmallHostOptions options;
  options.sectionAlignment = 0;
  const Bytes host = SmallHost(options);
  const Infection inf = Infect(host, {});
  TempFile file(inf.file);
  ASSERT_EQ(Clean(file.path(), 147), std::make_pair(1, 1999));
  const Bytes repaired = file.Contents();
  const FieldOffsets f = FieldsOf(host, inf);
  EXPECT_EQ(GetU32(repaired, f.sizeOfImage), GetU32(inf.file, f.sizeOfImage));
  EXPECT_EQ(repaired.size(), host.size());
  const std::vector<PefileFacts> facts = AskPefile({file.path()});
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].expectedSizeOfImage, "-");
  EXPECT_EQ(facts[0].storedChecksum, facts[0].generatedChecksum);
  EXPECT_TRUE(std::equal(repaired.begin() + inf.entryOffset,
                         repaired.begin() + inf.entryOffset + inf.movedCount,
                         host.begin() + inf.entryOffset));
}

// Each way the repair can fail before it writes leaves every byte as it was:
// 1998 for 147 and 173, 2000 for 175.
TEST_F(InfectedFiles, EarlyFailuresLeaveTheFileAsItWas) {
  const Bytes host = SmallHost();
  struct Case {
    const char* what;
    InfectorModel model;
    void (*spoil)(Bytes& file, const Infection& inf);
  };
  auto model = [](auto change) {
    InfectorModel m;
    change(m);
    return m;
  };
  const Case cases[] = {
      {"no infection at all", {}, [](Bytes& file, const Infection&) {
         file = SmallHost();
       }},
      {"a Key of 0", model([](InfectorModel& m) { m.key = 0; }), nullptr},
      {"the restore routine yields 256", model([](InfectorModel& m) { m.routineCount = 256; }),
       nullptr},
      {"the restore routine yields 513", model([](InfectorModel& m) { m.routineCount = 513; }),
       nullptr},
      {"32 file reads before the stop pair", model([](InfectorModel& m) { m.fileReads = 32; }),
       nullptr},
      {"no stored position at the end", model([](InfectorModel& m) { m.tag = 0; }), nullptr},
      // SizeOfImage lowered to values the analysis lets through (its bounds
      // include the end) and the repair does not.
      {"SizeOfImage equal to BodyRva", {}, [](Bytes& file, const Infection& inf) {
         PutU32(file, GetU32(file, 0x3C) + 24 + 56, inf.bodyRva);
       }},
      {"SizeOfImage equal to BlockRva", {}, [](Bytes& file, const Infection& inf) {
         PutU32(file, GetU32(file, 0x3C) + 24 + 56, inf.blockRva);
       }},
      {"a stored position at the last section's VirtualSize", {},
       [](Bytes& file, const Infection& inf) {
         PutU32(file, inf.lastSectionHeaderOffset + 8, inf.storedPosition);
       }},
      {"moved bytes cut short by the file's end", {}, [](Bytes& file, const Infection& inf) {
         // J leads to 100 bytes before the end of the file.
         const uint32_t j = static_cast<uint32_t>(file.size()) - 100 -
                            GetU32(file, inf.lastSectionHeaderOffset + 20);
         PutU32(file, static_cast<uint32_t>(file.size()) - 5, j);
       }},
  };
  for (const Case& c : cases) {
    Infection inf = Infect(host, c.model);
    if (c.spoil) c.spoil(inf.file, inf);
    for (uint32_t action : kActions) {
      SCOPED_TRACE(std::string(c.what) + ", action " + std::to_string(action));
      TempFile file(inf.file);
      EXPECT_EQ(Clean(file.path(), action), std::make_pair(1, action == 175 ? 2000 : 1998));
      EXPECT_EQ(file.Contents(), inf.file);
    }
  }
}

// The positive neighbours of the refusals above: 31 file reads, a routine
// count of 257.
TEST_F(InfectedFiles, NeighboursOfTheRefusalsAreRepaired) {
  const Bytes host = SmallHost();
  InfectorModel reads;
  reads.fileReads = 31;
  InfectorModel count;
  count.routineCount = 257;
  count.movedCount = 257;
  for (const InfectorModel& m : {reads, count}) {
    const Infection inf = Infect(host, m);
    TempFile file(inf.file);
    EXPECT_EQ(Clean(file.path(), 147), std::make_pair(1, 1999));
    ExpectHostBack(host, file.Contents(), inf);
  }
}

// After the write-back only the body length can fail the repair: the entry
// point stays restored and nothing else changes. A write-back cut short
// answers as a failed repair, with the bytes that made it.
TEST_F(InfectedFiles, FailuresAfterTheFirstWrite) {
  const Bytes host = SmallHost();
  {
    SCOPED_TRACE("0x85000 to the end, 0x30000 in the section");
    InfectorModel m;
    m.bodySize = 0x85000;
    m.bodyInSection = 0x30000;
    const Infection inf = Infect(host, m);
    TempFile file(inf.file);
    EXPECT_EQ(Clean(file.path(), 147), std::make_pair(1, 1998));
    Bytes expected = inf.file;
    std::copy(host.begin() + inf.entryOffset, host.begin() + inf.entryOffset + inf.movedCount,
              expected.begin() + inf.entryOffset);
    EXPECT_EQ(file.Contents(), expected);
  }
  for (uint32_t action : {147u, 175u}) {
    SCOPED_TRACE("write-back cut at 100 bytes, action " + std::to_string(action));
    const Infection inf = Infect(host, {});
    TempFile file(inf.file);
    ZazavozTestLimitWrites(100);
    const auto answer = Clean(file.path(), action);
    ZazavozTestLimitWrites(-1);
    EXPECT_EQ(answer, std::make_pair(1, action == 175 ? 2000 : 1998));
    Bytes expected = inf.file;
    std::copy(host.begin() + inf.entryOffset, host.begin() + inf.entryOffset + 100,
              expected.begin() + inf.entryOffset);
    EXPECT_EQ(file.Contents(), expected);
  }
}

}  // namespace
}  // namespace vxtest

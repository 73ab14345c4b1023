// The steps of the 7422 repair that follow the analysis, on fixtures laid
// out the way the infector leaves a host: the first bytes of the entry point
// moved to the start of a body inside the last section, the body's position
// within that section stored as the doubleword before the last non-zero byte
// of the file. The header fields the repair rewrites are checked against
// pefile.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "clean/pe_checksum.h"
#include "clean/repair_steps.h"
#include "platform/zazavoz/zazavoz_test.h"
#include "tests/support/nasm.h"
#include "tests/support/pe_builder.h"

namespace vxtest {
namespace {

// How the host is infected. The host part of the last section is
// kHostPart bytes; the body follows it. The stored position and its marker
// byte are the last five bytes of the file.
struct BodyLayout {
  uint32_t moved = 300;              // bytes moved from the entry point
  uint32_t body = 0x1000;            // body bytes inside the last section
  uint32_t overlay = 0;              // zero bytes after the last section
  bool endAtBody = false;            // cut the file where the body ends
  std::optional<uint32_t> rawSize;   // SizeOfRawData of the last section
  uint32_t sectionAlignment = 0x1000;
  bool storePosition = true;         // J and its marker at the end of the file
  std::optional<uint32_t> stored;    // J written (default: the body's position)
  std::optional<uint32_t> lastVirtualSize;
  // The body right behind the last section's raw data instead of inside it,
  // so that J leads to the end of the raw data.
  bool bodyBehindSection = false;
  // J such that PointerToRawData + J wraps round to this offset behind the
  // entry point.
  std::optional<uint32_t> storedWrapsBehindEntry;
  // The entry point this many bytes before the end of the file (the entry
  // code left as it is).
  std::optional<uint32_t> entryBeforeEnd;
};

constexpr uint32_t kHostPart = 0x200;
constexpr uint32_t kTextSize = 0x1000;
// A SizeOfImage that no sum of these fixtures' sections gives, so that the
// fix shows in every repaired file.
constexpr uint32_t kInfectedSizeOfImage = 0x00F00000;

uint8_t HostByte(uint32_t i) { return static_cast<uint8_t>(i * 7 + 3); }

struct Fixture {
  Bytes host;      // the host before infection (entry bytes as they were)
  Bytes infected;  // what the repair starts from
  uint32_t entryOffset = 0;
  uint32_t bodyStart = 0;  // L
  uint32_t lastHeaderOffset = 0;
  uint32_t lastPointer = 0;
  uint32_t checkSumOffset = 0;
};

Fixture LayOut(const BodyLayout& how) {
  PeBuilder b;
  b.opt.sectionAlignment = how.sectionAlignment;
  b.opt.sizeOfImage = kInfectedSizeOfImage;
  Bytes text(kTextSize);
  for (uint32_t i = 0; i < kTextSize; ++i) text[i] = HostByte(i);
  b.Section(0).data = text;
  b.Section(0).characteristics = kScnText;
  // The body: the moved entry bytes, then the infector's own code (any
  // non-zero filler here; none when the end of the file is to be all zero).
  Bytes body(how.body, how.storePosition ? 0xA5 : 0);
  for (uint32_t i = 0; i < how.moved && i < how.body; ++i) body[i] = HostByte(i);
  Bytes last(kHostPart, 0x11);
  b.overlay = Bytes(how.overlay, 0);
  if (how.bodyBehindSection)
    b.overlay.insert(b.overlay.begin(), body.begin(), body.end());
  else
    last.insert(last.end(), body.begin(), body.end());
  SectionDef& s = b.AddSection(".vx", last, kScnData);
  s.virtualSize = how.lastVirtualSize;
  s.sizeOfRawData = how.rawSize;
  b.computeChecksum = true;

  Fixture f;
  f.infected = b.Build();
  f.entryOffset = b.Section(0).FileOffset();
  f.lastPointer = s.outPointerToRawData;
  f.bodyStart = f.lastPointer + kHostPart;
  f.lastHeaderOffset = s.outHeaderOffset;
  f.checkSumOffset = b.layout.checkSumOffset;
  if (how.endAtBody) f.infected.resize(f.bodyStart + how.body);
  if (how.storePosition) {
    uint32_t j = how.stored.value_or(kHostPart);
    if (how.storedWrapsBehindEntry) j = f.entryOffset + *how.storedWrapsBehindEntry - f.lastPointer;
    const size_t end = f.infected.size();
    for (int k = 0; k < 4; ++k) f.infected[end - 5 + k] = static_cast<uint8_t>(j >> (8 * k));
    f.infected[end - 1] = 0x01;
  }
  f.host = f.infected;
  if (how.entryBeforeEnd) {
    f.entryOffset = static_cast<uint32_t>(f.infected.size()) - *how.entryBeforeEnd;
    return f;
  }
  // The infector's start-up code over the entry point.
  for (uint32_t i = 0; i < how.moved; ++i) f.infected[f.entryOffset + i] = 0xCC;
  return f;
}

// What the analysis would have found in the fixture.
RepairTarget TargetOf(const Fixture& f, const Bytes& file) {
  RepairTarget t;
  t.fileSize = static_cast<int32_t>(file.size());
  t.entryOffset = static_cast<int32_t>(f.entryOffset);
  const uint32_t lfanew = GetU32(file, 0x3C);
  std::memcpy(&t.view, file.data() + lfanew + 24, sizeof t.view);
  std::memcpy(&t.lastRaw, file.data() + f.lastHeaderOffset, sizeof t.lastRaw);
  return t;
}

struct Oracle {
  uint32_t generatedChecksum = 0, storedChecksum = 0, sizeOfImage = 0;
  std::string expectedSizeOfImage;
};

Oracle AskPefile(const std::string& path) {
  const std::string command = "/usr/bin/python3 '" + SourcePath("tests/clean/repair_oracle.py") +
                              "' '" + path + "'";
  Oracle o;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return o;
  char line[256] = {};
  if (std::fgets(line, sizeof line, pipe)) {
    std::istringstream in(line);
    in >> o.generatedChecksum >> o.storedChecksum >> o.sizeOfImage >> o.expectedSizeOfImage;
  }
  pclose(pipe);
  return o;
}

// A file's bytes as they are on disk now.
Bytes FileBytes(const std::string& path) {
  Bytes bytes;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return bytes;
  std::fseek(in, 0, SEEK_END);
  bytes.resize(static_cast<size_t>(std::ftell(in)));
  std::fseek(in, 0, SEEK_SET);
  if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) bytes.clear();
  std::fclose(in);
  return bytes;
}

// Runs the steps after the analysis on a copy of the fixture; the file as it
// is afterwards.
struct Outcome {
  int32_t answer = -1;
  Bytes file;
  Oracle oracle;
};

Outcome Repair(const Fixture& f, uint32_t moved, int32_t writeLimit = -1) {
  WrappedFile file(f.infected, /*writable=*/true);
  const RepairTarget target = TargetOf(f, f.infected);
  ZazavozTestLimitWrites(writeLimit);
  Outcome out;
  out.answer = RepairFromMovedCount(file.object, file.handle, target, moved);
  ZazavozTestLimitWrites(-1);
  out.file = FileBytes(file.path());
  out.oracle = AskPefile(file.path());
  return out;
}

// The bytes of a that differ from b, over the length of both, as offsets.
std::vector<uint32_t> Differences(const Bytes& a, const Bytes& b) {
  std::vector<uint32_t> at;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const int x = i < a.size() ? a[i] : -1, y = i < b.size() ? b[i] : -1;
    if (x != y) at.push_back(static_cast<uint32_t>(i));
  }
  return at;
}

void ExpectHeadersFixed(const Outcome& out, bool sizeOfImageKept, const Fixture& f) {
  EXPECT_EQ(out.oracle.storedChecksum, out.oracle.generatedChecksum);
  EXPECT_NE(out.oracle.storedChecksum, 0u);
  if (sizeOfImageKept) {
    EXPECT_EQ(out.oracle.expectedSizeOfImage, "-");
    EXPECT_EQ(out.oracle.sizeOfImage, GetU32(f.infected, GetU32(f.infected, 0x3C) + 24 + 56));
  } else {
    EXPECT_EQ(std::to_string(out.oracle.sizeOfImage), out.oracle.expectedSizeOfImage);
  }
}

constexpr uint32_t kSizeOfRawDataField = 16;

TEST(RepairSteps, TheBodyIsCutOffOrZeroed) {
  struct Case {
    const char* what;
    BodyLayout how;
    bool cut;  // else zeroed
  } cases[] = {
      // 0x85001 bytes from the body to the end of the file: the body runs to
      // the end and goes with its section's tail.
      {"0x85001 to the end", {.body = 0x85001, .endAtBody = true}, true},
      {"0xA0000 to the end", {.body = 0xA0000, .endAtBody = true}, true},
      // Shorter: the body's length is its section's end; 199 bytes behind it
      // still count as the end of the file, 200 do not.
      {"section body, 199 bytes behind", {.body = 0x40000, .overlay = 199}, true},
      {"section body, 200 bytes behind", {.body = 0x40000, .overlay = 200}, false},
      {"section body of 0x30001", {.body = 0x30001, .overlay = 0x1000, .rawSize = kHostPart + 0x30001},
       false},
      // 0x85001 to the end is the body's length, whatever its section gives
      // (0x30000 here, which alone would be refused).
      {"0x85001 to the end, 0x30000 in the section", {.body = 0x30000, .overlay = 0x85001 - 0x30000},
       true},
      // J may lead to the very end of the section's raw data.
      {"a body right behind the section's raw data",
       {.body = 0x85001, .endAtBody = true, .lastVirtualSize = 0x1000, .bodyBehindSection = true},
       true},
      // A raw size that reaches past 4 GiB still holds the body.
      {"a raw size past 4 GiB", {.body = 0x85001, .endAtBody = true, .rawSize = 0xFFFFF000}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fixture f = LayOut(c.how);
    const Outcome out = Repair(f, c.how.moved);
    ASSERT_EQ(out.answer, 1);
    // The entry point holds the host's bytes again.
    EXPECT_TRUE(std::equal(out.file.begin() + f.entryOffset,
                           out.file.begin() + f.entryOffset + c.how.moved,
                           f.host.begin() + f.entryOffset));
    const uint32_t rawSizeAt = f.lastHeaderOffset + kSizeOfRawDataField;
    if (c.cut) {
      EXPECT_EQ(out.file.size(), f.bodyStart);
      EXPECT_EQ(GetU32(out.file, rawSizeAt), kHostPart);
    } else {
      ASSERT_EQ(out.file.size(), f.infected.size());
      const uint32_t length = f.lastPointer + GetU32(f.infected, rawSizeAt) - f.bodyStart;
      for (uint32_t i = 0; i < length; ++i) ASSERT_EQ(out.file[f.bodyStart + i], 0) << i;
      EXPECT_EQ(GetU32(out.file, rawSizeAt), GetU32(f.infected, rawSizeAt));
    }
    ExpectHeadersFixed(out, false, f);
    // Nothing else changed: the host before its last section, headers aside.
    for (uint32_t at : Differences(
             Bytes(out.file.begin(), out.file.begin() + f.bodyStart),
             Bytes(f.host.begin(), f.host.begin() + f.bodyStart))) {
      const uint32_t lfanew = GetU32(f.host, 0x3C);
      const bool sizeOfImage = at >= lfanew + 24 + 56 && at < lfanew + 24 + 60;
      const bool checkSum = at >= f.checkSumOffset && at < f.checkSumOffset + 4;
      const bool rawSize = at >= rawSizeAt && at < rawSizeAt + 4;
      EXPECT_TRUE(sizeOfImage || checkSum || rawSize) << "byte " << at << " changed";
    }
  }
}

TEST(RepairSteps, SectionAlignmentZeroKeepsSizeOfImage) {
  const BodyLayout how{.body = 0x40000, .overlay = 0x1000, .sectionAlignment = 0};
  const Fixture f = LayOut(how);
  const Outcome out = Repair(f, how.moved);
  ASSERT_EQ(out.answer, 1);
  EXPECT_TRUE(std::equal(out.file.begin() + f.entryOffset,
                         out.file.begin() + f.entryOffset + how.moved,
                         f.host.begin() + f.entryOffset));
  EXPECT_EQ(out.file[f.bodyStart], 0);  // zeroed
  ExpectHeadersFixed(out, true, f);
}

// Refusals before the write-back leave every byte as it was; the refusal of
// the body length comes after it and leaves the restored entry point.
TEST(RepairSteps, RefusalsLeaveTheFileAsItWas) {
  struct Case {
    const char* what;
    BodyLayout how;
    uint32_t moved;
    bool entryRestored;
  } cases[] = {
      {"256 moved bytes", {.moved = 256}, 256, false},
      {"513 moved bytes", {.moved = 513}, 513, false},
      {"the last 4096 bytes all zero", {.body = 0x2000, .storePosition = false}, 300, false},
      {"a stored position of 0", {.stored = 0}, 300, false},
      {"a stored position at the virtual size", {.stored = kHostPart + 0x1000}, 300, false},
      {"a stored position past the raw data",
       {.stored = kHostPart + 0x1200, .lastVirtualSize = 0x4000}, 300, false},
      {"a stored position one past the end of the raw data",
       {.body = 0x85001, .endAtBody = true, .stored = kHostPart + 1, .lastVirtualSize = 0x1000,
        .bodyBehindSection = true},
       300, false},
      {"a stored position that wraps round past 4 GiB",
       {.lastVirtualSize = 0xFFFFFFFF, .storedWrapsBehindEntry = 0x400}, 300, false},
      // The write-back would run past the end of the file.
      {"an entry point 100 bytes before the end of the file", {.entryBeforeEnd = 100}, 300, false},
      {"fewer moved bytes left in the file than were moved",
       {.stored = kHostPart + 0x1000 - 100}, 300, false},
      {"a body of 0x30000 in its section, 0x85000 to the end",
       {.body = 0x30000, .overlay = 0x85000 - 0x30000}, 300, true},
      {"a body of 0xA0001 to the end", {.body = 0xA0001, .endAtBody = true}, 300, true},
      {"a body of 0x30000 in its section",
       {.body = 0x30000, .overlay = 0x1000, .rawSize = kHostPart + 0x30000}, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fixture f = LayOut(c.how);
    const Outcome out = Repair(f, c.moved);
    EXPECT_EQ(out.answer, 0);
    EXPECT_EQ(out.file, c.entryRestored ? f.host : f.infected);
  }
}

TEST(RepairSteps, MovedCountsAtTheBounds) {
  for (uint32_t moved : {257u, 512u}) {
    SCOPED_TRACE(moved);
    const BodyLayout how{.moved = moved, .body = 0x40000, .overlay = 0x400};
    const Fixture f = LayOut(how);
    const Outcome out = Repair(f, moved);
    ASSERT_EQ(out.answer, 1);
    EXPECT_TRUE(std::equal(out.file.begin() + f.entryOffset,
                           out.file.begin() + f.entryOffset + moved,
                           f.host.begin() + f.entryOffset));
    EXPECT_EQ(out.file[f.entryOffset + moved], f.host[f.entryOffset + moved]);
  }
}

// A write-back cut short answers 0 with the bytes that made it; a write that
// fails only later, in the removal or the header fixes, does not change the
// answer and leaves each field as its step found it.
TEST(RepairSteps, WritesThatFailMidway) {
  const BodyLayout how{.moved = 400, .body = 0x40000, .overlay = 0x400};
  const Fixture f = LayOut(how);
  {
    SCOPED_TRACE("write-back cut at 100 bytes");
    const Outcome out = Repair(f, how.moved, 100);
    EXPECT_EQ(out.answer, 0);
    const std::vector<uint32_t> changed = Differences(out.file, f.infected);
    ASSERT_EQ(changed.size(), 100u);
    EXPECT_EQ(changed.front(), f.entryOffset);
    EXPECT_EQ(changed.back(), f.entryOffset + 99);
  }
  {
    SCOPED_TRACE("zeroing cut after 0x1000 bytes");
    const Outcome out = Repair(f, how.moved, static_cast<int32_t>(how.moved) + 0x1000);
    EXPECT_EQ(out.answer, 1);
    EXPECT_EQ(out.file[f.bodyStart + 0xFFF], 0);
    EXPECT_EQ(out.file[f.bodyStart + 0x1000], f.infected[f.bodyStart + 0x1000]);
    // Neither SizeOfImage nor the checksum could be written.
    const uint32_t lfanew = GetU32(f.host, 0x3C);
    EXPECT_EQ(GetU32(out.file, lfanew + 24 + 56), GetU32(f.infected, lfanew + 24 + 56));
    EXPECT_EQ(GetU32(out.file, f.checkSumOffset), GetU32(f.infected, f.checkSumOffset));
  }
}

// The checksum over files of every length parity, cut where the chunks of
// 1024 bytes end and an odd byte over.
TEST(PeChecksum, MatchesPefile) {
  for (uint32_t size : {0x600u, 0x601u, 0x7FFu, 0x800u, 0x801u, 0x1C00u + 1023}) {
    SCOPED_TRACE(size);
    PeBuilder b;
    Bytes text(0x1000);
    for (uint32_t i = 0; i < text.size(); ++i) text[i] = HostByte(i * 13);
    b.Section(0).data = text;
    b.opt.checkSum = 0x12345678;
    b.finalSize = size;
    WrappedFile file(b.Build(), true);
    EXPECT_EQ(WritePeChecksum(file.object, file.handle), 1);
    const Oracle o = AskPefile(file.path());
    EXPECT_EQ(o.storedChecksum, o.generatedChecksum);
  }
}

// SizeOfImage: the sum is stored only when every header it sums was read
// whole and the sum reaches the last header's raw end; otherwise the file is
// left as it was (and never grows).
TEST(FixSizeOfImage, StoredOnlyFromWholeHeaders) {
  struct Case {
    const char* what;
    uint32_t lastData;                   // raw bytes of the second section
    std::optional<uint32_t> cutAt;       // file cut here, from the section table
    bool cutInOptionalHeader = false;    // file cut 60 bytes into the optional header
    bool stored;
  } cases[] = {
      // Sections 0x1000 + 0x100 (rounded 0x1000) + 0x1000 for the headers.
      {"the sum stored", 0x200, {}, false, true},
      {"the last raw end equal to the sum", 0x1000, {}, false, true},
      {"the last raw end past the sum", 0x1200, {}, false, false},
      {"the third section header cut short", 0x200, 2 * 40 + 20, false, false},
      {"the optional header cut short, no sections", 0x200, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeBuilder b;
    b.opt.sizeOfImage = kInfectedSizeOfImage;
    b.Section(0).data = Bytes(0x1000, 0x90);
    b.Section(0).characteristics = kScnText;
    b.AddSection(".vx", Bytes(c.lastData, 0x22)).virtualSize = 0x100;
    if (c.cutAt) b.AddSection(".cut", Bytes(0x200, 0x33));
    if (c.cutInOptionalHeader) b.file.numberOfSections = 0;
    Bytes bytes = b.Build();
    if (c.cutAt) bytes.resize(b.layout.sectionTableOffset + *c.cutAt);
    if (c.cutInOptionalHeader) bytes.resize(b.layout.optionalHeaderOffset + 60);
    WrappedFile file(bytes, /*writable=*/true);
    EXPECT_EQ(FixSizeOfImage(file.object, file.handle), c.stored ? 1 : 0);
    const Bytes after = FileBytes(file.path());
    const uint32_t field = b.layout.optionalHeaderOffset + 56;
    if (!c.stored) {
      EXPECT_EQ(after, bytes);
      continue;
    }
    ASSERT_EQ(after.size(), bytes.size());
    for (uint32_t at : Differences(after, bytes))
      EXPECT_TRUE(at >= field && at < field + 4) << "byte " << at << " changed";
    const Oracle o = AskPefile(file.path());
    EXPECT_EQ(std::to_string(GetU32(after, field)), o.expectedSizeOfImage);
    EXPECT_NE(GetU32(after, field), kInfectedSizeOfImage);
  }
}

// A file whose CheckSum field cannot be found and read whole is left alone.
TEST(PeChecksum, LeavesAFileWithoutAWholeFieldAlone) {
  struct Case {
    const char* what;
    void (*spoil)(PeBuilder& b, Bytes& file);
  } cases[] = {
      {"no PE signature", [](PeBuilder& b, Bytes& file) { file[b.layout.peHeaderOffset + 3] = 1; }},
      {"e_lfanew past the end of the file", [](PeBuilder&, Bytes& file) {
         const uint32_t past = static_cast<uint32_t>(file.size()) + 0x100;
         for (int k = 0; k < 4; ++k) file[0x3C + k] = static_cast<uint8_t>(past >> (8 * k));
       }},
      {"the file ending inside the CheckSum field", [](PeBuilder& b, Bytes& file) {
         file.resize(b.layout.checkSumOffset + 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeBuilder b;
    b.opt.checkSum = 0x12345678;
    Bytes bytes = b.Build();
    c.spoil(b, bytes);
    WrappedFile file(bytes, /*writable=*/true);
    EXPECT_EQ(WritePeChecksum(file.object, file.handle), 0);
    EXPECT_EQ(FileBytes(file.path()), bytes);
  }
}

}  // namespace
}  // namespace vxtest

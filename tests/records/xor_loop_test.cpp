// The XOR-loop check of record 6978 on PE32 fixtures made of real x86 (the
// nasm sources in tests/records/x86/), its two measures against values
// computed independently, and the real corpus as negative control.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_image.h"
#include "pemodel/pe_sections.h"
#include "platform/zazavoz/zazavoz_test.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "records/checks.h"
#include "records/xor_loop_check.h"
#include "tests/records/xor_loop_fixture.h"
#include "tests/support/corpus.h"
#include "tests/support/installed.h"
#include "tests/support/pe_builder.h"

namespace {

using vxtest::Bytes;
using vxtest::CallTarget;
using vxtest::DecoderDef;
using vxtest::EntropyWindow;
using vxtest::kXorBlock;
using vxtest::WindowFill;
using vxtest::XorLoopFixture;

constexpr uint32_t kFarFromHere = kXorBlock - 3328;  // targets from here on are read from the file

// A file opened as an engine opens it, with the engine's own model.
struct OpenImage {
  explicit OpenImage(const Bytes& bytes) : file(bytes), model(file.object, file.handle, file.size) {}
  explicit OpenImage(const std::string& path)
      : file(path), model(file.object, file.handle, file.size) {}
  int32_t Check() {
    return XorLoopCheck(0, file.object, file.handle, static_cast<uint32_t>(file.size), 0, 0, 0,
                        model.image(), 0, 6978, 0, nullptr, 0, 0, 0, 0, 0);
  }
  vxtest::WrappedFile file;
  EngineImage model;
};

// The verdict, and the reads of the file the check made (the section table
// is loaded into the model beforehand, as the record's conditions load it).
struct Outcome {
  int32_t verdict;
  uint32_t reads;
};
Outcome RunCheck(const Bytes& bytes) {
  OpenImage open(bytes);
  PeSectionHeader header{};
  (void)ImageSectionHeader(open.model.image(), 0, &header);
  const int32_t live = ZvTestLiveAllocations();
  ZazavozTestResetCounters();
  const int32_t verdict = open.Check();
  ZazavozCounters counters{};
  ZazavozTestCounters(&counters);
  EXPECT_EQ(ZvTestLiveAllocations(), live) << "the buffer outlived the check";
  return {verdict, counters.readCalls};
}

// Places the fixture's call so that it reaches `target`.
void AimCall(XorLoopFixture& f, uint32_t target) { f.callAt = target - 5 - 0x1400 - f.callLow; }

struct Case {
  const char* name;
  std::function<void(XorLoopFixture&)> change;  // applied to the positive fixture
  int32_t verdict;
  int32_t reads = -1;  // -1: not counted
};

TEST(XorLoopCheck, VerdictsOverTheFixtureTable) {
  constexpr uint32_t B = kXorBlock;  // a constant: the lambdas use it without capturing
  const Case cases[] = {
      // The packed block: the first window from 4.0 on, the late one above 4.0.
      {"first window at exactly 4.0 (16 values x 80)", [](auto&) {}, 1, 1},
      {"first window just below 4.0", [](auto& f) { f.windows = {{0, false, WindowFill::kJustBelow4}}; }, 0, 1},
      {"late window at exactly 4.0 is not enough",
       [](auto& f) { f.windows = {{0, true, WindowFill::kSixteenValues}}; }, 0},
      {"late window just above 4.0",
       [](auto& f) { f.windows = {{0, true, WindowFill::kJustAbove4}}; }, 1, 1},
      {"late window of all 256 values", [](auto& f) { f.windows = {{0, true, WindowFill::kAllValues}}; }, 1},
      // Five blocks are examined; the sixth only behind a chosen block without a call.
      {"fifth block chosen",
       [](auto& f) {
         f.blocks = 6;
         f.windows = {{4, false, WindowFill::kSixteenValues}};
         f.callAt = 4 * B + 0x2000;
       },
       1, 5},
      {"sixth block packed: beyond the five",
       [](auto& f) {
         f.blocks = 6;
         f.windows = {{5, false, WindowFill::kSixteenValues}};
         f.callAt = 5 * B + 0x2000;
       },
       0, 5},
      {"sixth block reached behind a fifth without a call and 49 pairs",
       [](auto& f) {
         f.blocks = 6;
         f.windows = {{4, false, WindowFill::kSixteenValues}};
         f.pairRuns = {{4 * B + 0x1000, 49}};
         f.callAt = 5 * B + 0x2000;
       },
       1, 6},
      {"48 pairs in a block without a call end the check",
       [](auto& f) {
         f.blocks = 6;
         f.windows = {{4, false, WindowFill::kSixteenValues}};
         f.pairRuns = {{4 * B + 0x1000, 48}};
         f.callAt = 5 * B + 0x2000;
       },
       0, 5},
      {"a block behind the last section range",
       [](auto& f) {
         f.blocks = 2;
         f.virtualSize = B - 1;  // block 1 starts at VirtualAddress + B
         f.pairRuns = {{0x1000, 49}};
         f.callAt = B + 0x2000;
       },
       0, 1},
      // The call: the first one found decides, however few pairs came before.
      {"a call behind 10 pairs", [](auto& f) { f.pairRuns = {{0x1000, 10}}; }, 1},
      // A call right in front of the real one reaches 186 bytes into the
      // decoder, behind 43 of its pairs.
      {"only the first call counts", [](auto& f) { f.otherCalls = {{*f.callAt - 5, 0xFF}}; }, 0, 1},
      {"a second call behind the first", [](auto& f) { f.otherCalls = {{*f.callAt + 5, 0xFF}}; }, 1, 1},
      // The target: in the buffer before B - 3,328, read from the file from there on.
      {"target at B - 3,329 scanned in place", [](auto& f) { AimCall(f, kFarFromHere - 1); }, 1, 1},
      {"target at B - 3,328 read from the file", [](auto& f) { AimCall(f, kFarFromHere); }, 1, 2},
      {"target read from the file with a short read",
       [](auto& f) {
         AimCall(f, B - 100);
         f.blocks = 2;
         f.fileSize = f.rawStart + B - 100 + 2000;  // the decoder and a little more
       },
       1, 2},
      {"target outside every section range",
       [](auto& f) {
         AimCall(f, B - 100);
         f.blocks = 2;
         f.virtualSize = B - 101;
       },
       0, 1},
      // The re-read at index B - 10 of an in-place search with more than 224 pairs.
      {"decoder running past the block, re-read at B - 10",
       [](auto& f) {
         f.blocks = 2;
         AimCall(f, kFarFromHere - 1);
         f.decoder->head = 900;  // 3,600 bytes of pairs: the loop lies in the next block
       },
       1, 2},
      // The re-read needs more than 224 pairs at B - 10: with a loop behind
      // the block, 224 pairs end the search there, 225 read the target again.
      {"224 pairs at B - 10, the loop behind the block: no re-read",
       [](auto& f) {
         f.blocks = 2;
         AimCall(f, kFarFromHere - 1);
         f.pairRuns = {{kFarFromHere - 1, 224}};
         f.decoder->head = 0;
         f.decoderAt = B + 0x100;
       },
       0, 1},
      {"225 pairs at B - 10: re-read, the loop found behind them",
       [](auto& f) {
         f.blocks = 2;
         AimCall(f, kFarFromHere - 1);
         f.pairRuns = {{kFarFromHere - 1, 225}};
         f.decoder->head = 0;
         f.decoderAt = B + 0x100;
       },
       1, 2},
      // A scan meets index B - 10 unless a pair begins at B - 11: it then
      // steps from B - 11 over B - 10 to B - 9, its end, and never re-reads.
      // (sse_run.asm's instructions are 66 0F 6F D3, one pair in 4 bytes.)
      {"225 pairs, the last at B - 12: re-read at B - 10",
       [](auto& f) {
         f.blocks = 2;
         AimCall(f, kFarFromHere - 1);
         f.pairRuns = {{B - 12 - 4 * 224, 225}};
         f.decoder->head = 0;
         f.decoderAt = B + 0x100;
       },
       1, 2},
      {"225 pairs, the last at B - 11: B - 10 stepped over, no re-read",
       [](auto& f) {
         f.blocks = 2;
         AimCall(f, kFarFromHere - 1);
         f.pairRuns = {{B - 11 - 4 * 224, 225}};
         f.decoder->head = 0;
         f.decoderAt = B + 0x100;
       },
       0, 1},
      {"the same decoder read from the file at once",
       [](auto& f) {
         f.blocks = 2;
         AimCall(f, kFarFromHere);
         f.decoder->head = 900;
       },
       1, 2},
      // The state survives the re-read: the compare met first is passed over,
      // then counts when the scan meets it again after the re-read.
      {"compare before the XOR, read from the file",
       [](auto& f) {
         f.blocks = 2;
         AimCall(f, kFarFromHere);
         f.decoder->compareFirst = true;
         f.decoder->head = 300;
         f.decoder->tail = 700;
       },
       0, 2},
      {"compare before the XOR, met again after the re-read",
       [](auto& f) {
         f.blocks = 2;
         AimCall(f, kFarFromHere - 1);
         f.decoder->compareFirst = true;
         f.decoder->head = 300;
         f.decoder->tail = 700;
       },
       1, 2},
      {"compare before the XOR, 223 pairs, after the re-read",
       [](auto& f) {
         f.blocks = 2;
         AimCall(f, kFarFromHere - 1);
         f.decoder->compareFirst = true;
         f.decoder->head = 223;
         f.decoder->tail = 700;
       },
       0, 2},
      // The loop's patterns and the pair count from the target to the compare.
      {"compare before the XOR", [](auto& f) { f.decoder->compareFirst = true; }, 0},
      {"cmp [edi-4], imm32 behind xor [edi], esi", [](auto& f) { f.decoder->reg = "edi"; }, 1},
      {"cmp [ecx-4], ebx behind xor [ecx], esi",
       [](auto& f) {
         f.decoder->reg = "ecx";
         f.decoder->compareEbx = true;
       },
       1},
      {"the first XOR names the register: xor [edi], esi behind xor [eax], esi",
       [](auto& f) { f.decoder->second = "edi"; }, 1},
      {"223 pairs", [](auto& f) { f.decoder->head = 223; }, 0},
      {"223 pairs, 20 more in front of the target",
       [](auto& f) {
         f.decoder->head = 223;
         f.pairRuns = {{CallTarget(*f.callAt, f.callLow) - 80, 20}};
       },
       0},
      {"224 pairs, all behind the loop", [](auto& f) {
         f.decoder->head = 0;
         f.decoder->tail = 224;
       }, 0},
      {"225 pairs", [](auto& f) { f.decoder->head = 225; }, 1},
      // The first block must be read in full.
      {"file ends at PointerToRawData + B", [](auto& f) { f.fileSize = f.rawStart + B; }, 1, 1},
      {"file one byte shorter", [](auto& f) { f.fileSize = f.rawStart + B - 1; }, 0, 1},
      // File offsets are tested against virtual ranges: the usual layout ends at once.
      {"raw data below the section's VirtualAddress",
       [](auto& f) {
         f.fileAlignment = 0x200;
         f.rawStart = 0x400;
       },
       0, 0},
  };
  for (const Case& c : cases) {
    XorLoopFixture f = vxtest::PositiveXorLoopFixture();
    c.change(f);
    const Outcome outcome = RunCheck(vxtest::BuildXorLoopFile(f));
    EXPECT_EQ(outcome.verdict, c.verdict) << c.name;
    if (c.reads >= 0) {
      EXPECT_EQ(outcome.reads, static_cast<uint32_t>(c.reads)) << c.name;
    }
  }
}

TEST(XorLoopCheck, TakesOneBufferAndEndsWithZeroWithoutIt) {
  const Bytes bytes = vxtest::BuildXorLoopFile(vxtest::PositiveXorLoopFixture());
  OpenImage open(bytes);
  ASSERT_EQ(open.Check(), 1);
  ZvTestReset();
  ASSERT_EQ(open.Check(), 1);
  EXPECT_EQ(ZvTestAllocationCount(), 1) << "one buffer per call";
  ZvTestFailAllocation(1);
  EXPECT_EQ(open.Check(), 0) << "no buffer";
  ZvTestFailAllocation(0);
  EXPECT_EQ(open.Check(), 1);

  EXPECT_EQ(XorLoopCheck(0, open.file.object, open.file.handle, open.file.size, 0, 0, 0, nullptr,
                         0, 6978, 0, nullptr, 0, 0, 0, 0, 0),
            0)
      << "no image";
  EXPECT_EQ(XorLoopCheck(0, nullptr, open.file.handle, open.file.size, 0, 0, 0,
                         open.model.image(), 0, 6978, 0, nullptr, 0, 0, 0, 0, 0),
            0)
      << "no file object";
  // No section: nothing is allocated.
  vxtest::PeBuilder none;
  none.sections.clear();
  OpenImage empty(none.Build());
  ZvTestReset();
  EXPECT_EQ(empty.Check(), 0);
  EXPECT_EQ(ZvTestAllocationCount(), 0);
}

// ReadAt takes a signed bound: a file size past 2 GiB (argument 4 is
// unsigned) still lets every read below 2 GiB through.
TEST(XorLoopCheck, FileSizesPast2GiBStillReadTheFile) {
  OpenImage open(vxtest::BuildXorLoopFile(vxtest::PositiveXorLoopFixture()));
  for (uint32_t size : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(XorLoopCheck(0, open.file.object, open.file.handle, size, 0, 0, 0,
                           open.model.image(), 0, 6978, 0, nullptr, 0, 0, 0, 0, 0),
              1)
        << size;
  }
}

// The entropy written out another way: log2(n) - sum(c log2 c) / n, in long
// double.
double ReferenceEntropy(const Bytes& bytes) {
  long double counts[256] = {};
  for (uint8_t b : bytes) counts[b] += 1;
  const long double n = bytes.size();
  long double weighted = 0;
  for (long double c : counts)
    if (c > 0) weighted += c * std::log2(c);
  return static_cast<double>(std::log2(n) - weighted / n);
}

TEST(ByteEntropy, AgainstClosedFormsAndAnIndependentComputation) {
  struct Exact {
    const char* name;
    Bytes bytes;
    double bits;
  };
  Bytes allValues;
  for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<uint8_t>(v));
  const Exact exact[] = {
      {"one byte", {0x42}, 0.0},
      {"one value", Bytes(1280, 0xCC), 0.0},
      {"two values, even", {1, 2, 1, 2}, 1.0},
      {"counts 1, 1, 2", {7, 8, 9, 9}, 1.5},
      {"16 values x 80", vxtest::WindowBytes(WindowFill::kSixteenValues), 4.0},
      {"256 values once", allValues, 8.0},
  };
  for (const Exact& e : exact) {
    double bits = -1;
    ASSERT_EQ(ByteEntropy(e.bytes.data(), e.bytes.size(), &bits), 1) << e.name;
    EXPECT_EQ(bits, e.bits) << e.name;
  }

  std::mt19937 random(6978);
  std::vector<Bytes> samples = {vxtest::WindowBytes(WindowFill::kJustAbove4),
                                vxtest::WindowBytes(WindowFill::kJustBelow4)};
  for (uint32_t size : {3u, 1280u, 4096u}) {
    for (uint32_t spread : {4u, 50u, 256u}) {
      Bytes b(size);
      for (uint8_t& x : b) x = static_cast<uint8_t>(random() % spread);
      samples.push_back(b);
    }
  }
  for (const Bytes& s : samples) {
    double bits = -1;
    ASSERT_EQ(ByteEntropy(s.data(), s.size(), &bits), 1);
    EXPECT_NEAR(bits, ReferenceEntropy(s), 1e-12) << s.size();
    // A window twice over has the same shares, p = 2c / 2n = c / n exactly:
    // the measure of a 1,280-byte window (which the check takes from a table
    // of its terms) must equal that of its double to the last bit.
    Bytes twice = s;
    twice.insert(twice.end(), s.begin(), s.end());
    double doubled = -1;
    ASSERT_EQ(ByteEntropy(twice.data(), twice.size(), &doubled), 1);
    EXPECT_EQ(bits, doubled) << s.size();
  }
  double above = 0, below = 0;
  ASSERT_EQ(ByteEntropy(samples[0].data(), 1280, &above), 1);
  ASSERT_EQ(ByteEntropy(samples[1].data(), 1280, &below), 1);
  EXPECT_GT(above, 4.0);
  EXPECT_LT(below, 4.0);

  double untouched = 123.0;
  const uint8_t byte = 1;
  EXPECT_EQ(ByteEntropy(nullptr, 1, &untouched), 0);
  EXPECT_EQ(ByteEntropy(&byte, 0, &untouched), 0);
  EXPECT_EQ(ByteEntropy(&byte, 1, nullptr), 0);
  EXPECT_EQ(untouched, 123.0);
}

TEST(IsInSectionRange, BothEndsIncludedAndTheSumIn32Bits) {
  vxtest::PeBuilder b;
  b.Section(0).virtualAddress = 0x1000;
  b.Section(0).virtualSize = 0x800;
  auto& second = b.AddSection(".data", Bytes(0x10, 1));
  second.virtualAddress = 0x3000;
  second.virtualSize = 0x100;
  auto& wrapping = b.AddSection(".wrap", Bytes(0x10, 2));
  wrapping.virtualAddress = 0xFFFFF000;
  wrapping.virtualSize = 0x2000;  // the end wraps to 0x1000
  b.opt.sizeOfImage = 0x5000;
  OpenImage open(b.Build());
  PeImage* image = open.model.image();
  const struct {
    uint32_t value;
    int32_t in;
  } table[] = {
      {0x0FFF, 0}, {0x1000, 1}, {0x1800, 1}, {0x1801, 0}, {0x3000, 1}, {0x3100, 1},
      {0x3101, 0}, {0xFFFFF000, 0}, {0xFFFFFFFF, 0}, {0, 0},
  };
  for (const auto& row : table) EXPECT_EQ(IsInSectionRange(image, row.value), row.in) << row.value;

  vxtest::PeBuilder none;
  none.sections.clear();
  OpenImage empty(none.Build());
  EXPECT_EQ(IsInSectionRange(empty.model.image(), 0), 0);
}

// pefile reads the section tables of the corpus; the oracle script names
// values around every virtual range and whether each lies in one.
TEST(IsInSectionRange, AgreesWithPefileOverTheCorpus) {
  const char* source = std::getenv("VX_SOURCE_DIR");
  VX_REQUIRE_INSTALLED(source && !vxtest::CorpusFiles().empty(), "the corpus");
  const std::string command =
      "/usr/bin/python3 '" + std::string(source) + "/tests/records/section_range_oracle.py'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::unique_ptr<OpenImage> open;
  std::string openPath;
  size_t values = 0, inside = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    char path[4000];
    unsigned long value = 0;
    int expected = -1;
    ASSERT_EQ(std::sscanf(line, "%3999[^\t]\t%lu\t%d", path, &value, &expected), 3) << line;
    if (openPath != path) {
      open.reset();
      open = std::make_unique<OpenImage>(std::string(path));
      openPath = path;
    }
    EXPECT_EQ(IsInSectionRange(open->model.image(), static_cast<uint32_t>(value)), expected)
        << path << " " << value;
    ++values;
    inside += expected == 1;
  }
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_GT(values, 1000u);
  EXPECT_GT(inside, 0u);
  EXPECT_LT(inside, values);
}

TEST(XorLoopCheck, NoFileOfTheRealCorpus) {
  const std::vector<std::string> corpus = vxtest::CorpusFiles();
  VX_REQUIRE_INSTALLED(!corpus.empty(), "the corpus");
  for (const std::string& path : corpus) {
    OpenImage open(path);
    EXPECT_EQ(open.Check(), 0) << path;
  }
  std::printf("%zu corpus files, none confirmed\n", corpus.size());
}

// Real code in the layout the check needs: the first section's raw data of
// every corpus file (up to six blocks) moved into a file whose raw offsets
// equal its RVAs, so that the walk, the entropy windows and the call search
// run over compiled code and data. No such file holds the loop.
TEST(XorLoopCheck, NoCorpusCodeLaidOutForTheCheck) {
  const std::vector<std::string> corpus = vxtest::CorpusFiles();
  VX_REQUIRE_INSTALLED(!corpus.empty(), "the corpus");
  size_t tried = 0, packed = 0;
  for (const std::string& path : corpus) {
    PeSectionHeader first{};
    {
      OpenImage open(path);
      if (!ImageSectionHeader(open.model.image(), 0, &first)) continue;
    }
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Bytes bytes = vxtest::RelaidFirstSection(file, first.PointerToRawData);
    if (bytes.empty()) continue;  // the first block must be read in full
    const size_t length = std::min<size_t>(file.size() - first.PointerToRawData, 6 * kXorBlock);
    const uint8_t* start = file.data() + first.PointerToRawData;
    OpenImage relaid(bytes);
    EXPECT_EQ(relaid.Check(), 0) << path;
    ++tried;

    // Whether one of the five blocks counts as packed, so the call search ran.
    for (size_t block = 0; block < 5 && (block + 1) * kXorBlock <= length; ++block) {
      const uint8_t* at = start + block * kXorBlock;
      double early = 0, late = 0;
      ASSERT_EQ(ByteEntropy(at, vxtest::kXorWindow, &early), 1);
      ASSERT_EQ(ByteEntropy(at + vxtest::kXorLateWindow, vxtest::kXorWindow, &late), 1);
      if (early >= 4.0 || late > 4.0) {
        ++packed;
        break;
      }
    }
  }
  std::printf("%zu corpus files relaid, %zu with a packed block, none confirmed\n", tried, packed);
  EXPECT_GT(packed, 0u) << "the corpus no longer reaches the call search";
}

}  // namespace

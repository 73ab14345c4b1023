// Record 6978: a packed block among the first five 64 KiB blocks of the first
// section's raw data, a near call in it whose displacement is 0x14xx, and at
// the call's target a loop that XORs ESI into the doubleword a register points
// to and compares the doubleword 4 bytes below that register before a JNE,
// behind at least 224 pairs 66 0F (operand-size prefix, opcode escape).
//
// The check compares bytes only; the x86 readings below are for the reader.
// Offsets are file offsets throughout, yet they are tested against the
// sections' virtual ranges: an image whose raw data starts below every
// section's VirtualAddress ends at the first block.
#include "records/xor_loop_check.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "frame/le.h"
#include "frame/observer.h"
#include "frame/platform.h"
#include "peio/read_at.h"
#include "pemodel/pe_sections.h"
#include "records/checks.h"

// The stages of the check, as an explanation reads them.
enum class XorStage : uint8_t {
  kFirstSection,
  kBuffer,
  kBlockOutside,
  kBlockShort,
  kNoPackedBlock,
  kPackedBlock,
  kNoCall,
  kNoCallBehind,
  kCall,
  kTargetUnread,
  kNoXor,
  kNoCompare,
  kFewPairs,
  kLoop,
  kCount
};
template <>
struct observe::StageRules<XorStage> {
  static constexpr const char* kRule = "XOR loop";
  static constexpr observe::StageRow<XorStage> kRows[] = {
      {XorStage::kFirstSection, "first section", "section header 0 cannot be read"},
      {XorStage::kBuffer, "buffer", "PlatformLib gives no buffer of 65536 bytes"},
      {XorStage::kBlockOutside, "packed block",
       "block {block} at {offset} lies in no section's virtual range"},
      {XorStage::kBlockShort, "packed block", "block {block} at {offset}: fewer than 65536 bytes"},
      {XorStage::kNoPackedBlock, "packed block",
       "no block above entropy 4.0 in {blocks} blocks from {offset}: the highest {first} of a "
       "block's first window (wants at least 4.0), {late} of its late window (wants more than 4.0)"},
      {XorStage::kPackedBlock, "packed block", "block {block} at {offset} is packed"},
      {XorStage::kNoCall, "call",
       "no call with displacement 0x14xx in the packed block at {offset}; {pairs} pairs 66 0F, "
       "wants more than 48 to look in the next block"},
      {XorStage::kNoCallBehind, "call",
       "no call with displacement 0x14xx in the packed block at {offset} nor in the next one"},
      {XorStage::kCall, "call", "a call at {at} reaches {target}"},
      {XorStage::kTargetUnread, "call target",
       "the call's target {target} lies in no section's virtual range or cannot be read"},
      {XorStage::kNoXor, "loop", "no xor [r], esi from {from}"},
      {XorStage::kNoCompare, "loop", "no cmp [r-4] with jne behind the xor at {xor}"},
      {XorStage::kFewPairs, "loop",
       "{pairs} pairs 66 0F before the compare at {compare}, wants at least 224"},
      {XorStage::kLoop, "loop", "the loop's compare at {compare} behind {pairs} pairs 66 0F"},
  };
};

using observe::Hex;
using observe::Number;
using observe::Real;

namespace {

constexpr uint32_t kBlockSize = 65536;  // the one buffer, and the step between blocks
constexpr int32_t kBlocksExamined = 5;
// The two entropy windows of a block: its start and the 1,280 bytes from
// 64,000. The first counts from 4.0 on, the late one only above 4.0.
constexpr uint32_t kWindowSize = 1280;
constexpr uint32_t kLateWindowStart = kBlockSize - 1536;
constexpr double kPackedEntropy = 4.0;
// The windows are judged in IEEE double precision: with x87 intermediates an
// entropy of exactly 4.0 may compare above 4.0 (the build asks for SSE2).
static_assert(FLT_EVAL_METHOD == 0, "doubles must be evaluated as doubles");
static_assert(kLateWindowStart + kWindowSize <= kBlockSize);

// The call search runs while i < B - 5, the loop search while i < B - 9.
constexpr uint32_t kCallScanEnd = kBlockSize - 5;
constexpr uint32_t kLoopScanEnd = kBlockSize - 9;
// The index at which an in-place loop search with many pairs is moved to a
// buffer read at the target.
constexpr uint32_t kRereadIndex = kBlockSize - 10;
// Targets this far into the block or beyond are read from the file.
constexpr uint32_t kInPlaceTargetLimit = kBlockSize - 3328;
constexpr uint32_t kCallDisplacementBase = 0x1400;

// A block without a call leads to the next one only with more pairs than this.
constexpr int32_t kPairsForNextBlock = 48;
// The in-place search re-reads at kRereadIndex only with more pairs than this.
constexpr int32_t kPairsForReread = 224;
// The loop needs at least this many pairs before its compare.
constexpr int32_t kPairsForDetection = 224;

// ---- Byte patterns ----
//
// One test of a pattern: (buffer[i + at] & mask) == value, where value gains
// the register number r of the XOR for the tests that name it. A pattern
// counts only where all of its `width` bytes lie in the buffer.

struct ByteTest {
  uint8_t at;
  uint8_t value;
  uint8_t mask;
  bool plusRegister;
};

struct CodePattern {
  uint8_t width;
  uint8_t count;
  ByteTest tests[4];
};

constexpr CodePattern kPrefixEscape = {2, 2, {{0, 0x66, 0xFF, false}, {1, 0x0F, 0xFF, false}}};
// E8 xx 14 00 00: call rel32 with a displacement of 0x14xx.
constexpr CodePattern kCall14xx = {
    5, 4, {{0, 0xE8, 0xFF, false}, {2, 0x14, 0xFF, false}, {3, 0, 0xFF, false}, {4, 0, 0xFF, false}}};
// 31 30+r: xor [r], esi.
constexpr CodePattern kXorEsiInto = {2, 2, {{0, 0x31, 0xFF, false}, {1, 0x30, 0xF8, false}}};
// 81 78+r FC imm32 75: cmp dword [r-4], imm32 / jne.
constexpr CodePattern kCompareImmJne = {
    8, 4, {{0, 0x81, 0xFF, false}, {1, 0x78, 0xFF, true}, {2, 0xFC, 0xFF, false}, {7, 0x75, 0xFF, false}}};
// 39 58+r FC 75: cmp [r-4], ebx / jne.
constexpr CodePattern kCompareEbxJne = {
    4, 4, {{0, 0x39, 0xFF, false}, {1, 0x58, 0xFF, true}, {2, 0xFC, 0xFF, false}, {3, 0x75, 0xFF, false}}};

// A scan looks at most one byte beyond its end bound (after a pair), so
// every pattern it tests lies within the 64 KiB buffer; the width test in
// Matches is the guard should a bound ever change.
static_assert(kCallScanEnd + kCall14xx.width <= kBlockSize);
static_assert(kLoopScanEnd + kCompareImmJne.width <= kBlockSize);
static_assert(kLoopScanEnd + kCompareEbxJne.width <= kBlockSize);

// Inlined into the scans, where the constant patterns fold into plain compares.
[[gnu::always_inline]] inline bool Matches(const ByteView& view, uint32_t i,
                                           const CodePattern& pattern, uint8_t r = 0) {
  if (!view.Has(i, pattern.width)) return false;
  for (uint8_t t = 0; t < pattern.count; ++t) {
    const ByteTest& test = pattern.tests[t];
    const uint8_t expected = static_cast<uint8_t>(test.value + (test.plusRegister ? r : 0));
    if ((view.data[i + test.at] & test.mask) != expected) return false;
  }
  return true;
}

// ---- Searching a block ----
//
// A 64 KiB block is searched sixteen positions at a time (SSE2): bit k of a
// mask says whether the first two bytes of a pattern match at position
// p + k, and each such candidate is then tested whole. Pairs are counted
// sixteen positions at a time in byte counters. The tail, where sixteen
// candidates no longer fit in the buffer, is tested one position at a time.

constexpr uint32_t kLanes = 16;

// The first two tests of a pattern, for the sixteen positions from at;
// reads kLanes + 1 bytes from at + the tests' offsets.
[[gnu::always_inline]] inline __m128i CandidateLanes(const uint8_t* at, const CodePattern& pattern,
                                                    uint8_t r) {
  __m128i all = _mm_set1_epi8(-1);
  for (uint8_t t = 0; t < pattern.count && t < 2; ++t) {
    const ByteTest& test = pattern.tests[t];
    const uint8_t expected = static_cast<uint8_t>(test.value + (test.plusRegister ? r : 0));
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + test.at));
    if (test.mask != 0xFF) bytes = _mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(test.mask)));
    all = _mm_and_si128(all, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(expected))));
  }
  return all;
}

// Sixteen positions from p can be looked at together while p + 16 <= the
// answer: they lie below `to`, and every byte their tests read (up to
// width - 1 beyond the last) inside the buffer.
inline uint32_t LanesEnd(const ByteView& view, uint32_t to, uint32_t width) {
  const uint32_t inside = view.size + 1 >= width ? view.size + 1 - width : 0;
  return std::min(to, inside);
}

// The first position in [from, to) where one of the patterns matches; `to`
// when there is none.
template <typename... Patterns>
uint32_t FindFirst(const ByteView& view, uint32_t from, uint32_t to, uint8_t r,
                   const Patterns&... patterns) {
  const uint32_t end = LanesEnd(view, to, std::max({patterns.width...}));
  uint32_t p = from;
  for (; p < end && end - p >= kLanes; p += kLanes) {
    uint32_t bits = static_cast<uint32_t>(
        _mm_movemask_epi8((CandidateLanes(view.data + p, patterns, r) | ...)));
    for (; bits; bits &= bits - 1) {
      const uint32_t at = p + static_cast<uint32_t>(std::countr_zero(bits));
      if ((Matches(view, at, patterns, r) || ...)) return at;
    }
  }
  for (; p < to; ++p)
    if ((Matches(view, p, patterns, r) || ...)) return p;
  return to;
}

// Counts the pairs 66 0F of sixteen positions at a time in byte counters,
// which are added up before they can overflow.
class PairCounter {
 public:
  void Add(const uint8_t* at) {
    counters_ = _mm_sub_epi8(counters_, CandidateLanes(at, kPrefixEscape, 0));  // a match is -1
    if (++rounds_ == 255) Flush();
  }
  uint32_t Total() {
    Flush();
    return total_;
  }

 private:
  void Flush() {
    const __m128i sums = _mm_sad_epu8(counters_, _mm_setzero_si128());
    total_ += static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
              static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    counters_ = _mm_setzero_si128();
    rounds_ = 0;
  }
  __m128i counters_ = _mm_setzero_si128();
  uint32_t rounds_ = 0;
  uint32_t total_ = 0;
};
// A pair is its two tests, both among the candidate tests.
static_assert(kPrefixEscape.count == 2);

// The scans of steps 4 and 7 go byte by byte and, on a pair 66 0F, step over
// its second byte. No pattern they test begins with 66 or 0F, so the step
// hides no match, and two pairs never overlap: a scan meets every match of
// every pattern, and the pairs it counts up to a position are all the pairs
// in front of it. The searches below find the same positions by skipping.
static_assert(kCall14xx.tests[0].value != 0x66 && kCall14xx.tests[0].value != 0x0F);
static_assert(kXorEsiInto.tests[0].value != 0x66 && kXorEsiInto.tests[0].value != 0x0F);
static_assert(kCompareImmJne.tests[0].value != 0x66 && kCompareImmJne.tests[0].value != 0x0F);
static_assert(kCompareEbxJne.tests[0].value != 0x66 && kCompareEbxJne.tests[0].value != 0x0F);

// The pairs at the positions [from, to).
int32_t CountPairs(const ByteView& view, uint32_t from, uint32_t to) {
  PairCounter counter;
  const uint32_t end = LanesEnd(view, to, kPrefixEscape.width);
  uint32_t p = from;
  for (; p < end && end - p >= kLanes; p += kLanes) counter.Add(view.data + p);
  uint32_t count = counter.Total();
  for (; p < to; ++p) count += Matches(view, p, kPrefixEscape) ? 1 : 0;
  return static_cast<int32_t>(count);
}

// ---- The file ----

struct Scan {
  FileWrapObject* object;
  int32_t handle;
  int32_t fileSize;
  PeImage* image;
  uint8_t* buffer;
  const VerdictObserver* observer;
  ByteView view() const { return ByteView(buffer, kBlockSize); }

  // Reads B bytes at a file offset: the count read, or -1.
  int32_t Read(uint32_t offset) const {
    if (offset > static_cast<uint32_t>(INT32_MAX)) return -1;
    int32_t count = 0;
    if (!ReadAt(object, handle, fileSize, static_cast<int32_t>(offset), kBlockSize, kBlockSize,
                buffer, &count, 1))
      return -1;
    return count;
  }
  // Block `block` (1 to 6, for the readings) at a file offset.
  bool ReadFull(uint32_t offset, uint32_t block) const {
    if (!IsInSectionRange(image, offset)) {
      Note<XorStage::kBlockOutside>(observer, false, Number(block), Hex(offset));
      return false;
    }
    if (Read(offset) == static_cast<int32_t>(kBlockSize)) return true;
    Note<XorStage::kBlockShort>(observer, false, Number(block), Hex(offset));
    return false;
  }
};

// The buffer of one call, released on every path.
struct BlockBuffer {
  uint8_t* bytes = static_cast<uint8_t*>(PlatAlloc(kBlockSize));
  ~BlockBuffer() {
    if (bytes) PlatFree(bytes);
  }
  BlockBuffer() = default;
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
};

// The entropies of the two windows as far as they were computed: the late
// one only when the first does not decide.
struct Entropies {
  double first = 0;
  double late = 0;
};

bool LooksPacked(const uint8_t* block, Entropies* seen) {
  double first = 0;
  if (ByteEntropy(block, kWindowSize, &first) && first >= kPackedEntropy) return true;
  double late = 0;
  const bool packed =
      ByteEntropy(block + kLateWindowStart, kWindowSize, &late) && late > kPackedEntropy;
  seen->first = std::max(seen->first, first);
  seen->late = std::max(seen->late, late);
  return packed;
}

// Step 3: the first packed block of the five, read into the buffer.
bool FindPackedBlock(const Scan& scan, uint32_t* pos) {
  const uint32_t from = *pos;
  Entropies highest;
  for (int32_t tries = 0; tries < kBlocksExamined; ++tries) {
    const uint32_t block = static_cast<uint32_t>(tries) + 1;
    if (!scan.ReadFull(*pos, block)) return false;
    if (LooksPacked(scan.buffer, &highest)) {
      Note<XorStage::kPackedBlock>(scan.observer, true, Number(block), Hex(*pos));
      return true;
    }
    *pos += kBlockSize;  // 32-bit file offsets wrap
  }
  Note<XorStage::kNoPackedBlock>(scan.observer, false, Number(kBlocksExamined), Hex(from),
                                 Real(highest.first), Real(highest.late));
  return false;
}

// Steps 4 and 5.3: the first call 0x14xx in the buffer, as the file offset it
// reaches; without one, the pairs 66 0F of the block are counted when asked
// for, in the same pass.
bool FindCall(const Scan& scan, uint32_t pos, int32_t* pairs, uint32_t* target) {
  const ByteView view = scan.view();
  auto found = [&](uint32_t at) {
    *target = pos + at + 5 + kCallDisplacementBase + view.data[at + 1];
    Note<XorStage::kCall>(scan.observer, true, Hex(pos + at), Hex(*target));
    return true;
  };
  PairCounter counter;
  const uint32_t end = LanesEnd(view, kCallScanEnd, kCall14xx.width);
  uint32_t p = 0;
  for (; end - p >= kLanes; p += kLanes) {
    uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(CandidateLanes(view.data + p, kCall14xx, 0)));
    for (; bits; bits &= bits - 1) {
      const uint32_t at = p + static_cast<uint32_t>(std::countr_zero(bits));
      if (Matches(view, at, kCall14xx)) return found(at);
    }
    if (pairs) counter.Add(view.data + p);
  }
  uint32_t tailPairs = 0;
  for (; p < kCallScanEnd; ++p) {
    if (Matches(view, p, kCall14xx)) return found(p);
    tailPairs += Matches(view, p, kPrefixEscape) ? 1 : 0;
  }
  if (pairs) *pairs += static_cast<int32_t>(counter.Total() + tailPairs);
  return false;
}

// Where the loop search meets its patterns in the buffer from `from`: the
// XOR (unless it was met before, with register r) and behind it the compare;
// kLoopScanEnd for what it does not meet.
struct LoopTrace {
  uint32_t xorAt;
  uint32_t compareAt;
  uint8_t r;
};

LoopTrace TraceLoop(const ByteView& view, uint32_t from, bool xorMet, uint8_t r) {
  LoopTrace trace = {from, kLoopScanEnd, r};
  uint32_t compareFrom = from;
  if (!xorMet) {
    trace.xorAt = FindFirst(view, from, kLoopScanEnd, 0, kXorEsiInto);
    if (trace.xorAt == kLoopScanEnd) return trace;
    trace.r = static_cast<uint8_t>(view.data[trace.xorAt + 1] - 0x30);
    compareFrom = trace.xorAt + 1;  // the compare is looked for from the next position on
  }
  trace.compareAt = FindFirst(view, compareFrom, kLoopScanEnd, trace.r, kCompareImmJne, kCompareEbxJne);
  return trace;
}

// Whether the byte-by-byte scan from `from` stops at index kRereadIndex: it
// steps over it behind a pair that begins just in front of it.
bool StopsAtRereadIndex(const ByteView& view, uint32_t from) {
  if (from > kRereadIndex) return false;
  return from == kRereadIndex || !Matches(view, kRereadIndex - 1, kPrefixEscape);
}

// Step 7: the XOR, then the compare, counting pairs from the start index.
// `near` says the buffer still holds the block at pos with the target inside.
// A scan that reaches index B - 10 in front of the compare, behind more than
// 224 pairs, goes on in the buffer read again at the target, from index 0,
// with the XOR it met so far; its pairs are counted anew.
int32_t FindLoop(const Scan& scan, uint32_t target, uint32_t start, bool near) {
  const ByteView view = scan.view();
  uint32_t base = target - start;  // the file offset of the buffer's first byte
  LoopTrace trace = TraceLoop(view, start, false, 0);
  bool xorMet = trace.xorAt < kLoopScanEnd;
  if (near && trace.compareAt >= kRereadIndex && StopsAtRereadIndex(view, start) &&
      CountPairs(view, start, kRereadIndex) > kPairsForReread) {
    xorMet = trace.xorAt < kRereadIndex;
    if (scan.Read(target) < 0) {
      Note<XorStage::kTargetUnread>(scan.observer, false, Hex(target));
      return 0;
    }
    start = 0;
    base = target;
    trace = TraceLoop(view, start, xorMet, xorMet ? trace.r : 0);
    xorMet = xorMet || trace.xorAt < kLoopScanEnd;
  }
  if (trace.compareAt >= kLoopScanEnd) {
    if (!xorMet) Note<XorStage::kNoXor>(scan.observer, false, Hex(base + start));
    else Note<XorStage::kNoCompare>(scan.observer, false, Hex(base + trace.xorAt));
    return 0;
  }
  const int32_t pairs = CountPairs(view, start, trace.compareAt);
  const bool found = pairs >= kPairsForDetection;
  if (found) {
    Note<XorStage::kLoop>(scan.observer, true, Hex(base + trace.compareAt),
                          Number(static_cast<uint32_t>(pairs)));
  } else {
    Note<XorStage::kFewPairs>(scan.observer, false, Number(static_cast<uint32_t>(pairs)),
                              Hex(base + trace.compareAt));
  }
  return found ? 1 : 0;
}

int32_t RunXorLoopCheck(const Scan& scan, uint32_t pos) {
  if (!FindPackedBlock(scan, &pos)) return 0;

  uint32_t target = 0;
  int32_t pairs = 0;
  if (!FindCall(scan, pos, &pairs, &target)) {
    // A packed block without the call, but with enough pairs: the call may
    // lie in the block behind it (the sixth at most).
    if (pairs <= kPairsForNextBlock) {
      Note<XorStage::kNoCall>(scan.observer, false, Hex(pos), Number(static_cast<uint32_t>(pairs)));
      return 0;
    }
    const uint32_t packed = pos;
    pos += kBlockSize;
    if (!scan.ReadFull(pos, kBlocksExamined + 1)) return 0;
    if (!FindCall(scan, pos, nullptr, &target)) {
      Note<XorStage::kNoCallBehind>(scan.observer, false, Hex(packed));
      return 0;
    }
  }

  // Place the target: in the buffer, or read from the file (a short read is
  // zero-filled and accepted).
  if (target < pos + kInPlaceTargetLimit) return FindLoop(scan, target, target - pos, true);
  if (!IsInSectionRange(scan.image, target) || scan.Read(target) < 0) {
    Note<XorStage::kTargetUnread>(scan.observer, false, Hex(target));
    return 0;
  }
  return FindLoop(scan, target, 0, false);
}

}  // namespace

namespace {

// One value's share of the entropy, -p log2(p) with p = count / length.
double EntropyTerm(uint32_t count, uint32_t length) {
  const double ln2 = std::log(2.0);
  const double p = static_cast<double>(count) / static_cast<double>(length);
  return -p * std::log(p) / ln2;
}

// The terms of a 1,280-byte window by count, computed once with the very
// operations of EntropyTerm, so that the sums are the same to the last bit:
// every block the check looks at costs two windows, and a window up to 256
// logarithms otherwise.
struct WindowTerms {
  double byCount[kWindowSize + 1];
  WindowTerms() {
    byCount[0] = 0;
    for (uint32_t c = 1; c <= kWindowSize; ++c) byCount[c] = EntropyTerm(c, kWindowSize);
  }
};

}  // namespace

int32_t ByteEntropy(const uint8_t* buffer, uint32_t length, double* entropy) {
  if (!buffer || length == 0 || !entropy) return 0;
  uint32_t counts[256] = {};
  for (uint32_t i = 0; i < length; ++i) ++counts[buffer[i]];
  static const WindowTerms window;
  double sum = 0;
  for (uint32_t value = 0; value < 256; ++value) {
    if (counts[value] == 0) continue;
    sum += length == kWindowSize ? window.byCount[counts[value]] : EntropyTerm(counts[value], length);
  }
  *entropy = sum;
  return 1;
}

int32_t IsInSectionRange(PeImage* image, uint32_t value) {
  const int32_t count = ImageSectionCount(image);
  for (int32_t i = 0; i < count; ++i) {
    PeSectionHeader header{};
    if (!ImageSectionHeader(image, i, &header)) return 0;
    const uint32_t end = header.VirtualAddress + header.VirtualSize;  // 32-bit sum
    if (header.VirtualAddress <= value && value <= end) return 1;
  }
  return 0;
}

int32_t XorLoopCheck(RECORD_CHECK_PARAMETERS) {
  if (!object || !image) return 0;
  const VerdictObserver* observer = CurrentObserver();
  PeSectionHeader first{};
  if (!ImageSectionHeader(image, 0, &first)) {
    Note<XorStage::kFirstSection>(observer, false);
    return 0;
  }
  BlockBuffer buffer;
  if (!buffer.bytes) {
    Note<XorStage::kBuffer>(observer, false);
    return 0;
  }
  const Scan scan = {object, handle, FileSizeForReads(fileSize), image, buffer.bytes, observer};
  return RunXorLoopCheck(scan, first.PointerToRawData);
}

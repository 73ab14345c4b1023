#include "records/main_routine.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>

#include "frame/le.h"
#include "frame/observer.h"
#include "peio/read_at.h"
#include "pemodel/pe_headers.h"
#include "pemodel/pe_sections.h"
#include "records/byte_pattern.h"

// The stages of the search, as an explanation reads them.
enum class MainStage : uint8_t {
  kEntryBytes,
  kNoShape,
  kShape,
  kJumpOutside,
  kJumpUnread,
  kJumpUnmarked,
  kNoMainCall,
  kMainOutside,
  kMainUnread,
  kMainJumpOutside,
  kMain,
  kCount
};
template <>
struct observe::StageRules<MainStage> {
  static constexpr const char* kRule = "main routine";
  static constexpr observe::StageRow<MainStage> kRows[] = {
      {MainStage::kEntryBytes, "entry code",
       "no entry bytes, entry point or entry section to read from"},
      {MainStage::kNoShape, "start-up shape",
       "the entry bytes {bytes} have none of the {shapes} start-up shapes"},
      {MainStage::kShape, "start-up shape", "the entry code is the start-up shape \"{shape}\""},
      {MainStage::kJumpOutside, "jump target",
       "the jump behind the call reaches {target}, outside the entry section's raw data"},
      {MainStage::kJumpUnread, "jump target", "the 1024 bytes at the jump target {target} cannot be read"},
      {MainStage::kJumpUnmarked, "jump target",
       "the code at the jump target {target} ({bytes}) bears none of the start-up marks"},
      {MainStage::kNoMainCall, "main call",
       "no call pattern of the shape \"{shape}\" in the start-up code at {rva}"},
      {MainStage::kMainOutside, "main routine",
       "the call reaches {rva}, outside the entry section's raw data"},
      {MainStage::kMainUnread, "main routine", "the 16 bytes at the main routine {rva} cannot be read"},
      {MainStage::kMainJumpOutside, "main routine",
       "the main routine's jump reaches {rva}, outside the entry section's raw data"},
      {MainStage::kMain, "main routine", "the main routine at {rva}"},
  };
};

using observe::Hex;
using observe::Number;

namespace {

constexpr int32_t kEntryBytes = 1024;
// The jump target of shape 3 is read as a block of this size; all of it must
// arrive.
constexpr int32_t kTargetBlock = 1024;
// Bytes read at the main routine to see whether it starts with a jump.
constexpr int32_t kMainHead = 16;

// ---- Shapes of start-up code ----

enum StartupShape { kNoShape = 0, kFrameStartup = 1, kStackStartup = 2, kCallJumpStartup = 3 };

struct EntryShape {
  const char* label;
  StartupShape shape;
  BytePattern bytes;
};

// Each row names the bytes from entry byte 0. A shape counts only where all
// of its bytes lie within the entry bytes that were read.
constexpr EntryShape kEntryShapes[] = {
    // push ebp; mov ebp, esp; push -1; push imm32; push imm32; mov eax, fs:[0];
    // push eax; mov fs:[0], esp; sub esp, ...
    {"frame setup", kFrameStartup,
     Pattern("55 8B EC 6A FF 68 ?? ?? ?? ?? ?? ?? ?? ?? ?? 64 A1 00 00 00 00 50 64 89 25 00 00 00"
             " 00 83")},
    {"frame setup without push ebp", kFrameStartup,
     Pattern("8B EC 6A FF 68 ?? ?? ?? ?? ?? ?? ?? ?? ?? 64 A1 00 00 00 00 50 64 89 25 00 00 00 00"
             " 83")},
    // push 0x60; push imm32; call rel32; mov edi, imm32 (high half 0);
    // mov ..; call rel32; mov ..; mov ..
    {"stack frame 0x60", kStackStartup,
     Pattern("6A 60 68 ?? ?? ?? ?? E8 ?? ?? ?? ?? BF ?? ?? 00 00 8B ?? E8 ?? ?? ?? ?? 89 ?? ?? 8B")},
    {"stack frame 0x18", kStackStartup,
     Pattern("6A 18 68 ?? ?? ?? ?? E8 ?? ?? ?? ?? BF ?? ?? 00 00 8B ?? E8 ?? ?? ?? ?? 89 ?? ?? 8B")},
    // push imm8; push 0x004?....; call rel32 (short forward, high half 0);
    // xor ..
    {"stack frame, table at 0x0040xxxx", kStackStartup,
     Pattern("6A ?? 68 ?? ?? 4? 00 E8 ?? ?? 00 00 33")},
    // call rel32; jmp rel32 (the jump's displacement is read as well)
    {"call then jump", kCallJumpStartup, Pattern("E8 ?? ?? ?? ?? E9 ?? ?? ?? ??")},
};

// Any one of these accepts the jump target of shape 3 as start-up code.
constexpr BytePattern kJumpTargetMarks[] = {
    Pattern("6A 60"),                                      // 16 bits at 0: 0x606A
    Pattern("?? ?? 68"),                                   // byte 2
    Pattern("?? ?? ?? ?? ?? 40"),                          // byte 5
    Pattern("?? ?? ?? ?? ?? ?? ?? E8"),                    // byte 7
    Pattern("?? ?? ?? ?? ?? ?? ?? ?? ?? ?? 00 00 83 65"),  // 32 bits at 10: 0x65830000
    Pattern("?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? FC 00 8D 45"),  // 32 bits at 14: 0x458D00FC
    Pattern("?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? 90 50"),  // 16 bits at 18: 0x5090
    Pattern("?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? FF"),  // byte 20
};

// ---- Calls to the main routine ----

// The call's rel32 ends k bytes after the pattern's start, so the target is
// base + p + k + rel32 at p + k - 4.
struct CallPattern {
  BytePattern bytes;
  uint32_t k;
};

constexpr CallPattern kFrameCalls[] = {
    {Pattern("50 56 53 53 FF 15 ?? ?? ?? ?? 50 E8"), 16},
    {Pattern("50 6A 00 6A 00 FF 15 ?? ?? ?? ?? 50 E8"), 17},
    {Pattern("50 FF 75 9C 56 56 FF 15 ?? ?? ?? ?? 50 E8"), 18},
    {Pattern("8B 4D E0 89 08 FF 75 ?? FF 75 ?? FF 75 ?? E8"), 19},
};
constexpr CallPattern kStackCalls[] = {
    {Pattern("50 FF 75 ?? 56 56 FF D7 50 E8"), 14},
    {Pattern("50 56 53 53 FF D7 50 E8"), 12},
    {Pattern("8B 4D E0 89 08 FF 75 E0 FF 75 D8 FF 75 D4 E8 ?? ?? FF FF"), 19},
    {Pattern("A1 ?? ?? ?? ?? A3 ?? ?? ?? ?? 50 FF 35 ?? ?? ?? ?? FF 35 ?? ?? ?? ?? E8"), 28},
};
// push 10; pop ecx/eax; push ..., then either push ...; push 0; push 0x400000
// (k 17) or two pushes and push imm32 of 0x400000, 0x10000 or 0x130000 (k 16).
constexpr CallPattern kCallJumpCalls[] = {
    {Pattern("6A 0A 59 51 50 6A 00 68 00 00 40 00 E8"), 17},
    {Pattern("6A 0A 59 51 56 6A 00 68 00 00 40 00 E8"), 17},
    {Pattern("6A 0A 59 11 50 6A 00 68 00 00 40 00 E8"), 17},
    {Pattern("6A 0A 59 11 56 6A 00 68 00 00 40 00 E8"), 17},
    {Pattern("6A 0A 58 50 50 6A 00 68 00 00 40 00 E8"), 17},
    {Pattern("6A 0A 58 50 56 6A 00 68 00 00 40 00 E8"), 17},
    {Pattern("6A 0A 59 51 &50 &50 68 00 00 40 00 E8"), 16},
    {Pattern("6A 0A 59 51 &50 &50 68 00 00 00 01 E8"), 16},
    {Pattern("6A 0A 59 51 &50 &50 68 00 00 00 13 E8"), 16},
    {Pattern("6A 0A 59 11 &50 &50 68 00 00 40 00 E8"), 16},
    {Pattern("6A 0A 59 11 &50 &50 68 00 00 00 01 E8"), 16},
    {Pattern("6A 0A 59 11 &50 &50 68 00 00 00 13 E8"), 16},
    {Pattern("6A 0A 58 50 &50 &50 68 00 00 40 00 E8"), 16},
    {Pattern("6A 0A 58 50 &50 &50 68 00 00 00 01 E8"), 16},
    {Pattern("6A 0A 58 50 &50 &50 68 00 00 00 13 E8"), 16},
};

// Positions p searched: from `first` while p < n - `tail`.
struct CallSearch {
  int32_t first;
  int32_t tail;
  std::span<const CallPattern> patterns;
};

constexpr CallSearch kCallSearches[] = {
    /* kNoShape */ {0, 0, {}},
    /* kFrameStartup */ {32, 18, kFrameCalls},
    /* kStackStartup */ {50, 18, kStackCalls},
    /* kCallJumpStartup */ {20, 12, kCallJumpCalls},
};

// Every call pattern ends with the call's E8 followed by its rel32.
consteval bool EndsWithCall(std::span<const CallPattern> patterns) {
  for (const CallPattern& c : patterns) {
    if (c.bytes.length + 4 < c.k || c.bytes.length > c.k || c.bytes.length < 1) return false;
    if (c.bytes.value[c.k - 5] != 0xE8 || c.bytes.mask[c.k - 5] != 0xFF) return false;
  }
  return true;
}
static_assert(EndsWithCall(kFrameCalls) && EndsWithCall(kStackCalls) &&
              EndsWithCall(kCallJumpCalls));
static_assert(std::size(kCallJumpCalls) == 3 * 2 + 3 * 3);

// The first shape whose bytes the entry code starts with; null for none.
const EntryShape* ClassifyEntry(ByteView entry) {
  for (const EntryShape& s : kEntryShapes) {
    if (MatchesAt(entry, 0, s.bytes)) return &s;
  }
  return nullptr;
}

// The first call of the shape's patterns, position by position. A pattern
// counts only where it and its rel32 lie wholly within the bytes.
bool FindMainCall(ByteView code, StartupShape shape, uint32_t base, uint32_t* target) {
  const CallSearch& search = kCallSearches[shape];
  const int32_t n = static_cast<int32_t>(code.size);
  for (int32_t p = search.first; p < n - search.tail; ++p) {
    const uint32_t at = static_cast<uint32_t>(p);
    for (const CallPattern& c : search.patterns) {
      if (!code.Has(at, c.k) || !MatchesAt(code, at, c.bytes)) continue;
      // RVA arithmetic wraps modulo 2^32 on purpose.
      *target = base + at + c.k + code.U32(at + c.k - 4);
      return true;
    }
  }
  return false;
}

// [ptr, ptr + size) of the entry section's raw data, without wrapping.
bool InRawData(const PeSectionHeader& section, int32_t offset) {
  return offset >= 0 && static_cast<uint32_t>(offset) >= section.PointerToRawData &&
         static_cast<uint64_t>(static_cast<uint32_t>(offset)) <
             uint64_t{section.PointerToRawData} + section.SizeOfRawData;
}

}  // namespace

int32_t FindMainRoutine(PeImage* image, FileWrapObject* object, int32_t handle, int32_t fileSize,
                        uint32_t* mainRva, int32_t* mainOffset) {
  if (!mainOffset || !image) return 0;
  const VerdictObserver* observer = CurrentObserver();
  uint8_t entry[kEntryBytes];
  int32_t count = kEntryBytes;
  const bool entryRead = ImageEntryBytes(image, entry, &count);
  const uint32_t entryRva = entryRead ? static_cast<uint32_t>(ImageEntryPointRva(image)) : 0;
  PeSectionHeader section;
  if (entryRva == 0 || !ImageSectionHeaderByRole(image, EntrySection, &section)) {
    Note<MainStage::kEntryBytes>(observer, false);
    return 0;
  }

  ByteView code(entry, static_cast<uint32_t>(count));
  const EntryShape* found = ClassifyEntry(code);
  if (!found) {
    Note<MainStage::kNoShape>(observer, false,
                              observe::Bytes(entry, std::min<uint32_t>(code.size, 16)),
                              Number(std::size(kEntryShapes)));
    return 0;
  }
  Note<MainStage::kShape>(observer, true, observe::Text(found->label));
  const StartupShape shape = found->shape;
  uint32_t base = entryRva;
  uint8_t block[kTargetBlock];
  if (shape == kCallJumpStartup) {
    // The jump behind the call leads to the real start-up code.
    const uint32_t target = entryRva + 10 + code.U32(6);
    const int32_t offset = ImageRvaToOffset(image, target);
    if (!InRawData(section, offset)) {
      Note<MainStage::kJumpOutside>(observer, false, Hex(target));
      return 0;
    }
    int32_t got = 0;
    if (!ReadAt(object, handle, fileSize, offset, kTargetBlock, kTargetBlock, block, &got, 1) ||
        got != kTargetBlock) {
      Note<MainStage::kJumpUnread>(observer, false, Hex(target));
      return 0;
    }
    ByteView targetCode(block, kTargetBlock);
    bool marked = false;
    for (const BytePattern& mark : kJumpTargetMarks) marked = marked || MatchesAt(targetCode, 0, mark);
    if (!marked) {
      Note<MainStage::kJumpUnmarked>(observer, false, Hex(target), observe::Bytes(block, 24));
      return 0;
    }
    code = targetCode;
    base = target;
  }

  uint32_t main = 0;
  if (!FindMainCall(code, shape, base, &main)) {
    Note<MainStage::kNoMainCall>(observer, false, observe::Text(found->label), Hex(base));
    return 0;
  }
  int32_t offset = ImageRvaToOffset(image, main);
  if (offset < 0 || static_cast<uint64_t>(static_cast<uint32_t>(offset)) >=
                        uint64_t{section.PointerToRawData} + section.SizeOfRawData) {
    Note<MainStage::kMainOutside>(observer, false, Hex(main));
    return 0;
  }
  uint8_t head[kMainHead];
  int32_t got = 0;
  if (!ReadAt(object, handle, fileSize, offset, kMainHead, kMainHead, head, &got, 1) ||
      got < kMainHead) {
    Note<MainStage::kMainUnread>(observer, false, Hex(main));
    return 0;
  }
  if (head[0] == 0xE9) {
    // The main routine starts with a jump: follow it once.
    main = main + 5 + LoadU32(head + 1);
    offset = ImageRvaToOffset(image, main);
    if (!InRawData(section, offset)) {
      Note<MainStage::kMainJumpOutside>(observer, false, Hex(main));
      return 0;
    }
  }
  Note<MainStage::kMain>(observer, true, Hex(main));
  *mainOffset = offset;
  if (mainRva) *mainRva = main;
  return 1;
}

// The infector's start-up code, recognised from DisasmLib's records by two
// walks. The first follows the decryption prologue (pushes, the body address
// computed as factor x factor + constant, the decryption loop, its ret and a
// tail that pushes the restore routine's address); the second, from that
// ret, follows the arithmetic that yields the relocation bias. Record shapes
// are rows of kShapes; the first walk's states are rows of kPrologueRows,
// each naming the small function that matches its records, where the
// register relations between records are spelt out.
#include "analysis/infector_analysis.h"

#include <cstdint>
#include <iterator>

#include "frame/disasm.h"
#include "frame/observer.h"
#include "pemodel/pe_headers.h"
#include "pemodel/pe_sections.h"

// The stages of the analysis, as an explanation reads them.
enum class InfectorStage : uint8_t {
  kHeader,
  kEntryBytes,
  kRecords,
  kPrologueEnds,
  kPrologueValues,
  kPrologueTail,
  kGate,
  kBias,
  kFound,
  kCount
};
template <>
struct observe::StageRules<InfectorStage> {
  static constexpr const char* kRule = "infector entry";
  static constexpr observe::StageRow<InfectorStage> kRows[] = {
      {InfectorStage::kHeader, "optional header", "the optional header cannot be read"},
      {InfectorStage::kEntryBytes, "entry code", "{count} entry bytes, wants 1024"},
      {InfectorStage::kRecords, "entry code",
       "the 1024 entry bytes decode into {records} instructions, wants 17 to 256"},
      {InfectorStage::kPrologueEnds, "prologue",
       "the prologue walk waits for \"{step}\" when its {records} records end"},
      {InfectorStage::kPrologueValues, "prologue",
       "\"{step}\": the instruction at record {index} fits, but its values do not"},
      {InfectorStage::kPrologueTail, "prologue", "the tail ends within the last 16 records"},
      {InfectorStage::kGate, "prologue values",
       "key {key}, body RVA {body}, anchor {anchor}, data RVA {dataRva}, data VA {dataVa}: "
       "wants all set and within ImageBase {base} and SizeOfImage {size}"},
      {InfectorStage::kBias, "relocation bias",
       "no relocation bias in the 16 records behind the loop's ret at record {index}"},
      {InfectorStage::kFound, "infector entry",
       "the infector's start-up code: key {key}, body RVA {body}, bias {bias}"},
  };
};

using observe::Hex;
using observe::Number;

namespace {

constexpr int32_t kEntryWindow = 1024;   // bytes at the entry point that hold the start-up code
constexpr uint32_t kMaxRecords = 256;    // records decoded from them
constexpr uint32_t kTailRecords = 16;    // records at the end that no state looks at
constexpr uint32_t kLastPushStart = 17;  // the three pushes must start before this index
constexpr uint32_t kBodyLookBack = 9;    // records searched back for the body's first factor
constexpr uint32_t kLoopSpan = 16;       // records from the loop's load to its ret at most
constexpr uint32_t kBiasWindow = 16;     // records the second walk examines
constexpr uint32_t kBiasLookBack = 15;   // records searched back by the second walk

// One instruction shape: a mnemonic (or either of two), its accepted lengths
// (none listed: any) and its operand types (0: any).
struct Shape {
  uint32_t mnemonic;
  uint32_t otherMnemonic;
  uint8_t lengths[3];
  uint32_t type1;
  uint32_t type2;
};

enum ShapeId {
  kPush1,          // push r32
  kMovImm5,        // mov r, imm32 (a load)
  kLeaMem6,        // lea r, [disp32] (a load)
  kValueMovImm,    // mov r, imm of any length (a value load)
  kValueLeaMem,    // lea r, [m] of any length (a value load)
  kLooseLoad,      // mov or lea r, imm or [m] (a loose load; the type 2 is checked apart)
  kImul3,          // imul of three bytes
  kImulRegReg3,    // imul r, r
  kAddImm6,        // add r, imm32
  kAddImm5,        // add eax, imm32
  kAdd2,           // add r, r
  kAdd6,           // add of six bytes
  kAddImm,         // add with an immediate, any length
  kAddAny,         // add, any form
  kCallReg2,       // call r
  kCall5,          // call rel32
  kMov5,           // mov of five bytes, operand types free
  kLea6,           // lea of six bytes
  kMovOrLea56Any,  // mov or lea of five or six bytes
  kMovFromMem2,    // mov r, [r]
  kXorImm,         // xor r, imm32
  kMovToMem2,      // mov [r], r
  kCmpReg3,        // cmp r, imm8
  kTestReg2,       // test r, r
  kJnz2,           // jnz rel8
  kJmp52,          // jmp rel32 or rel8
  kRet1,           // ret
  kMovImm,         // mov with an immediate, any length
  kLeaMem,         // lea with a memory operand, any length
  kPushAny,        // push, any form
  kRetAny,         // ret, any form
  kSub2,           // sub of two bytes
  kSubReg2,        // sub ?, r of two bytes
  kMovOrLeaReg2,   // mov or lea r, ? of two bytes
  kShapeCount
};

constexpr uint32_t kReg = kUdOpRegister;
constexpr uint32_t kMem = kUdOpMemory;
constexpr uint32_t kImm = kUdOpImmediate;

constexpr Shape kShapes[] = {
    /* kPush1         */ {kUdPush, 0, {1}, 0, 0},
    /* kMovImm5       */ {kUdMov, 0, {5}, 0, kImm},
    /* kLeaMem6       */ {kUdLea, 0, {6}, 0, kMem},
    /* kValueMovImm   */ {kUdMov, 0, {}, kReg, kImm},
    /* kValueLeaMem   */ {kUdLea, 0, {}, kReg, kMem},
    /* kLooseLoad     */ {kUdMov, kUdLea, {}, kReg, 0},
    /* kImul3         */ {kUdImul, 0, {3}, 0, 0},
    /* kImulRegReg3   */ {kUdImul, 0, {3}, kReg, kReg},
    /* kAddImm6       */ {kUdAdd, 0, {6}, 0, kImm},
    /* kAddImm5       */ {kUdAdd, 0, {5}, 0, kImm},
    /* kAdd2          */ {kUdAdd, 0, {2}, 0, 0},
    /* kAdd6          */ {kUdAdd, 0, {6}, 0, 0},
    /* kAddImm        */ {kUdAdd, 0, {}, 0, kImm},
    /* kAddAny        */ {kUdAdd, 0, {}, 0, 0},
    /* kCallReg2      */ {kUdCall, 0, {2}, kReg, 0},
    /* kCall5         */ {kUdCall, 0, {5}, 0, 0},
    /* kMov5          */ {kUdMov, 0, {5}, 0, 0},
    /* kLea6          */ {kUdLea, 0, {6}, 0, 0},
    /* kMovOrLea56Any */ {kUdMov, kUdLea, {5, 6}, 0, 0},
    /* kMovFromMem2   */ {kUdMov, 0, {2}, 0, kMem},
    /* kXorImm        */ {kUdXor, 0, {5, 6}, 0, kImm},
    /* kMovToMem2     */ {kUdMov, 0, {2}, kMem, 0},
    /* kCmpReg3       */ {kUdCmp, 0, {3}, kReg, 0},
    /* kTestReg2      */ {kUdTest, 0, {2}, kReg, 0},
    /* kJnz2          */ {kUdJnz, 0, {2}, 0, 0},
    /* kJmp52         */ {kUdJmp, 0, {5, 2}, 0, 0},
    /* kRet1          */ {kUdRet, 0, {1}, 0, 0},
    /* kMovImm        */ {kUdMov, 0, {}, 0, kImm},
    /* kLeaMem        */ {kUdLea, 0, {}, 0, kMem},
    /* kPushAny       */ {kUdPush, 0, {}, 0, 0},
    /* kRetAny        */ {kUdRet, 0, {}, 0, 0},
    /* kSub2          */ {kUdSub, 0, {2}, 0, 0},
    /* kSubReg2       */ {kUdSub, 0, {2}, 0, kReg},
    /* kMovOrLeaReg2  */ {kUdMov, kUdLea, {2}, kReg, 0},
};
static_assert(std::size(kShapes) == kShapeCount);

bool Is(const InstructionRecord& r, ShapeId id) {
  const Shape& s = kShapes[id];
  if (r.mnemonic != s.mnemonic && (s.otherMnemonic == 0 || r.mnemonic != s.otherMnemonic)) {
    return false;
  }
  if (s.lengths[0] != 0) {
    bool any = false;
    for (uint8_t length : s.lengths) any = any || (length != 0 && r.length == length);
    if (!any) return false;
  }
  if (s.type1 != 0 && OperandType(r, 0) != s.type1) return false;
  if (s.type2 != 0 && OperandType(r, 1) != s.type2) return false;
  return true;
}

uint32_t Value2(const InstructionRecord& r) { return OperandValue(r, 1); }
uint32_t Value1(const InstructionRecord& r) { return OperandValue(r, 0); }
uint32_t Base1(const InstructionRecord& r) { return OperandBase(r, 0); }
uint32_t Base2(const InstructionRecord& r) { return OperandBase(r, 1); }

// A load: mov r/m, imm32 of five bytes or lea r, [disp32] of six.
bool IsLoad(const InstructionRecord& r) { return Is(r, kMovImm5) || Is(r, kLeaMem6); }
bool IsRegisterLoad(const InstructionRecord& r) {
  return IsLoad(r) && OperandType(r, 0) == kReg;
}
// A value load: mov r, imm or lea r, [m], of any length.
bool IsValueLoad(const InstructionRecord& r) {
  return Is(r, kValueMovImm) || Is(r, kValueLeaMem);
}
// A loose load: mov or lea with a register first and an immediate or memory
// operand second, in any combination.
bool IsLooseLoad(const InstructionRecord& r) {
  return Is(r, kLooseLoad) && (OperandType(r, 1) == kImm || OperandType(r, 1) == kMem);
}

// Strictly between low and high, unsigned.
bool Between(uint32_t value, uint32_t low, uint32_t high) { return value > low && value < high; }

struct Values {
  uint32_t blockOffset = 0, key = 0, bodyRva = 0, dataRva = 0, dataVa = 0, bias = 0;
  uint32_t anchor = 0;
};

// The four tails that leave the restore routine's address on the stack; the
// block offset is that address less the anchor. `r` is the current record,
// with at least eight records behind it.
bool MatchTail(const InstructionRecord* r, uint32_t anchor, uint32_t* blockOffset) {
  // a. mov r, imm; add r, imm; push; ret
  if (Is(r[0], kMov5) && Is(r[1], kAddImm5) && Base1(r[1]) == Base1(r[0]) && Is(r[2], kPush1) &&
      Is(r[3], kRet1)) {
    *blockOffset = Value2(r[0]) + Value2(r[1]) - anchor;
    return true;
  }
  // b. two loads added into one register, then a constant; push
  if ((Is(r[1], kMov5) || (Is(r[0], kLea6) && Is(r[1], kLea6))) && Is(r[2], kAdd2) &&
      Is(r[3], kAdd6) && Is(r[4], kPush1)) {
    const auto inAdd = [&](uint32_t base) { return base == Base1(r[2]) || base == Base2(r[2]); };
    if (inAdd(Base1(r[0])) && inAdd(Base1(r[1])) && inAdd(Base1(r[3]))) {
      *blockOffset = Value2(r[0]) + Value2(r[1]) + Value2(r[3]) - anchor;
      return true;
    }
  }
  // c. lea; load; add imm into the load's register; add the lea's register; push
  if (Is(r[0], kLea6) && Is(r[1], kMovOrLea56Any) && Is(r[2], kAddImm6) &&
      Base1(r[2]) == Base1(r[1]) && Is(r[3], kAdd2) && Base2(r[3]) == Base1(r[0]) &&
      Is(r[4], kPushAny)) {
    *blockOffset = Value2(r[0]) + Value2(r[1]) + Value2(r[2]) - anchor;
    return true;
  }
  // d. as c with free lengths and either register order, the push of the sum, a ret later
  if (Is(r[0], kMovImm) && Is(r[1], kLeaMem) && Is(r[2], kAddImm) &&
      (Base1(r[2]) == Base1(r[0]) || Base1(r[2]) == Base1(r[1])) && Is(r[3], kAddAny) &&
      Base1(r[3]) == Base1(r[2]) && (Base2(r[3]) == Base1(r[1]) || Base2(r[3]) == Base1(r[0])) &&
      Is(r[4], kPushAny) && Base1(r[4]) == Base1(r[3]) && Is(r[7], kRetAny)) {
    *blockOffset = Value2(r[0]) + Value2(r[1]) + Value2(r[2]) - anchor;
    return true;
  }
  return false;
}

// ---- The first walk: the decryption prologue ----

// The walk's state, and the information it carries from record to record.
enum PrologueState : uint8_t {
  kPushes,       // three single-byte pushes
  kFirstLoad,    // two register loads, each a constant or the anchor
  kSecondLoad,
  kBodyAddress,  // factor x factor + constant: the body's address
  kShortCall,    // a call a few bytes ahead
  kLoopLoads,    // three loads: DataVa, DataRva and the loop's count
  kCopyLoad,     // mov copy, [table]
  kDecrypt,      // xor copy, key
  kStore,        // mov [anchor], copy
  kLoopTest,     // cmp r, 0 or test r, r
  kLoopJump,     // jnz or jmp
  kLoopRet,      // ret
  kTail,         // one of the four tails that push the restore routine's address
  kPrologueDone,
};

struct PrologueWalk {
  const InstructionRecord* records;
  uint32_t index;  // of the current record
  uint32_t imageBase, imageEnd;
  Values* v;
  PrologueState state = kPushes;
  bool failed = false;  // set by a row whose shape matched but whose values fail the analysis
  uint32_t anchorReg = 0, tableReg = 0, copyReg = 0, hits = 0, loadIndex = 0, retIndex = 0;
};

// Bounds the rows compare values with, strictly inside, unsigned.
struct Range {
  uint32_t low, high;
};
bool Inside(uint32_t value, Range range) { return Between(value, range.low, range.high); }
// A register load of a constant in this range, beside the anchor's.
constexpr Range kPrologueConstant = {0x25000, 0x30000};
// A load of the decryption loop's count, not needed later.
constexpr Range kLoopCount = {0x2000, 0x10000};
// The call after the body's address lands fewer than this many bytes ahead.
constexpr uint32_t kShortCallReach = 48;

Range Image(const PrologueWalk& w) { return {w.imageBase, w.imageEnd}; }

bool Fail(PrologueWalk& w) {
  w.failed = true;
  return false;
}

bool ThreePushes(PrologueWalk& w, const InstructionRecord* r) {
  if (w.index >= kLastPushStart) return Fail(w);
  return Is(r[0], kPush1) && Is(r[1], kPush1) && Is(r[2], kPush1);
}

bool ConstantOrAnchorLoad(PrologueWalk& w, const InstructionRecord* r) {
  if (!IsRegisterLoad(r[0])) return false;
  if (Inside(Value2(r[0]), kPrologueConstant)) return true;
  if (!Inside(Value2(r[0]), Image(w))) return false;
  w.v->anchor = Value2(r[0]);
  w.anchorReg = Base1(r[0]);
  return true;
}

bool BodyAddress(PrologueWalk& w, const InstructionRecord* r) {
  if (!(IsRegisterLoad(r[0]) && Is(r[1], kImul3) && Base2(r[1]) == Base1(r[0]) &&
        Is(r[2], kAddImm6) && Base1(r[2]) == Base1(r[1]))) {
    return false;
  }
  const InstructionRecord* factor = nullptr;
  for (uint32_t back = 1; back <= kBodyLookBack && back < w.index && !factor; ++back) {
    const InstructionRecord& c = w.records[w.index - back];
    if (IsLoad(c) && Base1(c) == Base1(r[1])) factor = &c;
  }
  if (!factor) return Fail(w);
  w.v->bodyRva = Value2(*factor) * Value2(r[0]) + Value2(r[2]) - w.imageBase;
  if (w.v->bodyRva == 0) return Fail(w);
  w.tableReg = Base1(r[1]);
  return true;
}

// A call through a register before the body's address: the anchor loaded so
// far was not the one, and the second load is looked for again.
bool RegisterCall(PrologueWalk& w, const InstructionRecord* r) {
  if (!Is(r[0], kCallReg2)) return false;
  w.v->anchor = 0;
  w.anchorReg = 0;
  return true;
}

bool ShortCall(PrologueWalk&, const InstructionRecord* r) {
  return Is(r[0], kCall5) && Value1(r[0]) < kShortCallReach;
}

// Counts the loop's three loads (operand types not looked at); true at the third.
bool ThirdLoopLoad(PrologueWalk& w, const InstructionRecord* r) {
  if (!(Is(r[0], kMov5) || Is(r[0], kLea6))) return false;
  const uint32_t value = Value2(r[0]);
  if (Inside(value, Image(w))) {
    if (Base1(r[0]) == w.anchorReg) {
      w.v->dataVa = value;
      ++w.hits;
    } else if (Base1(r[0]) == w.tableReg) {
      w.v->dataRva = value - w.imageBase;
      ++w.hits;
    }
  } else if (Inside(value, kLoopCount)) {
    ++w.hits;
  }
  return w.hits == 3;
}

bool CopyLoad(PrologueWalk& w, const InstructionRecord* r) {
  if (!(Is(r[0], kMovFromMem2) && Base2(r[0]) == w.tableReg)) return false;
  w.copyReg = Base1(r[0]);
  w.loadIndex = w.index;
  return true;
}

bool Decrypt(PrologueWalk& w, const InstructionRecord* r) {
  if (!(Is(r[0], kXorImm) && Base1(r[0]) == w.copyReg)) return false;
  w.v->key = Value2(r[0]);
  return true;
}

bool Store(PrologueWalk& w, const InstructionRecord* r) {
  return Is(r[0], kMovToMem2) && Base1(r[0]) == w.anchorReg && Base2(r[0]) == w.copyReg;
}

bool LoopTest(PrologueWalk&, const InstructionRecord* r) {
  return (Is(r[0], kCmpReg3) && (Value2(r[0]) & 0xFF) == 0) || Is(r[0], kTestReg2);
}

bool LoopJump(PrologueWalk&, const InstructionRecord* r) {
  return Is(r[0], kJnz2) || Is(r[0], kJmp52);
}

// The loop's ret, at most kLoopSpan records after its load.
bool LoopRet(PrologueWalk& w, const InstructionRecord* r) {
  if (!Is(r[0], kRet1)) return false;
  if (w.loadIndex == 0 || w.index - w.loadIndex > kLoopSpan) return Fail(w);
  w.retIndex = w.index;
  return true;
}

bool Tail(PrologueWalk& w, const InstructionRecord* r) {
  return MatchTail(r, w.v->anchor, &w.v->blockOffset);
}

// One row: in state `from`, a record that `match` accepts moves the walk to
// `to`, and it passes over `skip` more records. A state's rows are tried in
// order; a record that none accepts leaves the state as it is.
struct PrologueRow {
  const char* label;
  PrologueState from;
  bool (*match)(PrologueWalk&, const InstructionRecord*);
  PrologueState to;
  uint32_t skip;
};

constexpr PrologueRow kPrologueRows[] = {
    {"three pushes", kPushes, ThreePushes, kFirstLoad, 2},
    {"first load", kFirstLoad, ConstantOrAnchorLoad, kSecondLoad, 0},
    {"second load", kSecondLoad, ConstantOrAnchorLoad, kBodyAddress, 0},
    {"body address", kBodyAddress, BodyAddress, kShortCall, 2},
    {"register call", kBodyAddress, RegisterCall, kSecondLoad, 0},
    {"short call", kShortCall, ShortCall, kLoopLoads, 0},
    {"loop loads", kLoopLoads, ThirdLoopLoad, kCopyLoad, 0},
    {"copy load", kCopyLoad, CopyLoad, kDecrypt, 0},
    {"decrypt", kDecrypt, Decrypt, kStore, 0},
    {"store", kStore, Store, kLoopTest, 0},
    {"loop test", kLoopTest, LoopTest, kLoopJump, 0},
    {"loop jump", kLoopJump, LoopJump, kLoopRet, 0},
    {"loop ret", kLoopRet, LoopRet, kTail, 0},
    {"tail", kTail, Tail, kPrologueDone, 0},
};

// What a state waits for: the label of its first row.
const char* Awaited(PrologueState state) {
  for (const PrologueRow& row : kPrologueRows)
    if (row.from == state) return row.label;
  return "";
}

// The first walk and the gate; *retIndex is where the second walk starts.
bool WalkPrologue(const InstructionRecord* records, uint32_t n, uint32_t imageBase,
                  uint32_t imageSize, Values* v, uint32_t* retIndex,
                  const VerdictObserver* observer) {
  const uint32_t limit = n - kTailRecords;
  // 32-bit arithmetic, wrapping as the rule does.
  PrologueWalk w{records, 0, imageBase, imageBase + imageSize, v};
  for (; w.index < limit && w.state != kPrologueDone; ++w.index) {
    for (const PrologueRow& row : kPrologueRows) {
      if (row.from != w.state) continue;
      if (row.match(w, records + w.index)) {
        w.state = row.to;
        w.index += row.skip;
        break;
      }
      if (w.failed) {
        Note<InfectorStage::kPrologueValues>(observer, false, observe::Text(row.label),
                                             Number(w.index));
        return false;
      }
    }
  }
  // The index is now one past the record that completed the tail.
  if (w.state != kPrologueDone) {
    Note<InfectorStage::kPrologueEnds>(observer, false, observe::Text(Awaited(w.state)),
                                       Number(limit));
    return false;
  }
  if (w.index >= limit) {
    Note<InfectorStage::kPrologueTail>(observer, false);
    return false;
  }
  *retIndex = w.retIndex;
  const bool fit = v->key != 0 && v->bodyRva != 0 && v->bodyRva <= imageSize &&
                   v->anchor > imageBase && v->anchor <= w.imageEnd && v->dataRva != 0 &&
                   v->dataRva <= imageSize && v->dataVa > imageBase && v->dataVa <= w.imageEnd;
  if (!fit) {
    Note<InfectorStage::kGate>(observer, false, Hex(v->key), Hex(v->bodyRva), Hex(v->anchor),
                               Hex(v->dataRva), Hex(v->dataVa), Hex(imageBase), Hex(imageSize));
  }
  return fit;
}

// The nearest loose load, 1 to 15 records before `index` (index 0 never
// looked at), whose base 1 is `reg`; null when there is none.
const InstructionRecord* LooseLoadBefore(const InstructionRecord* records, uint32_t index,
                                         uint32_t reg) {
  for (uint32_t back = 1; back <= kBiasLookBack && back < index; ++back) {
    const InstructionRecord& c = records[index - back];
    if (IsLooseLoad(c) && Base1(c) == reg) return &c;
  }
  return nullptr;
}

// ---- The second walk: the relocation bias ----

enum BiasState : uint8_t {
  kProduct,            // imul r, r; add r, imm32: factor x factor + constant
  kFirstSubtraction,   // sub r, work: a load less the product
  kMove,               // mov or lea r, work
  kSecondSubtraction,  // sub work, r: less another load, the bias
};

// The second walk: product of two factors plus a constant, subtracted from
// one load, moved, and subtracted from by another; what is left is the bias.
bool WalkBias(const InstructionRecord* records, uint32_t n, uint32_t retIndex, uint32_t* bias) {
  const uint32_t limit = n - kTailRecords;
  BiasState state = kProduct;
  uint32_t workReg = 0, product = 0;
  for (uint32_t i = retIndex; i < retIndex + kBiasWindow && i < limit; ++i) {
    const InstructionRecord* r = records + i;
    switch (state) {
      case kProduct: {
        if (!(Is(r[0], kImulRegReg3) && Is(r[1], kAddImm6) && Base1(r[1]) == Base1(r[0]))) break;
        uint32_t first = 0, second = 0, settings = 0;
        for (uint32_t back = 1; back <= kBiasLookBack && back < i && settings < 2; ++back) {
          const InstructionRecord& c = records[i - back];
          if (!IsValueLoad(c)) continue;
          if (first == 0 && Base1(c) == Base1(r[0])) {
            first = Value2(c);
            ++settings;
          } else if (second == 0 && Base1(c) == Base2(r[0])) {
            second = Value2(c);
            ++settings;
          }
        }
        // Fewer than two factors fail only on the window's last record, where
        // the walk counts the records it has examined (the ret is the first).
        if (settings < 2 && i - retIndex + 1 == kBiasWindow) return false;
        workReg = Base1(r[0]);
        product = first * second + Value2(r[1]);
        state = kFirstSubtraction;
        break;
      }
      case kFirstSubtraction: {
        if (!(Is(r[0], kSub2) && Base2(r[0]) == workReg)) break;
        const InstructionRecord* load = LooseLoadBefore(records, i, Base1(r[0]));
        if (!load) return false;
        product = Value2(*load) - product;
        workReg = Base1(*load);
        state = kMove;
        break;
      }
      case kMove:
        if (Is(r[0], kMovOrLeaReg2) && Base2(r[0]) == workReg) {
          workReg = Base1(r[0]);
          state = kSecondSubtraction;
        }
        break;
      case kSecondSubtraction: {
        if (!(Is(r[0], kSubReg2) && Base1(r[0]) == workReg)) break;
        const InstructionRecord* load = LooseLoadBefore(records, i, Base2(r[0]));
        if (!load) return false;
        // The sixteenth record examined that is also the last one looked at
        // does not count.
        if (i - retIndex + 1 == kBiasWindow && i == limit - 1) return false;
        *bias = product - Value2(*load);
        return true;
      }
    }
  }
  return false;
}

}  // namespace

int32_t AnalyseInfectorEntry(PeImage* image, uint32_t* blockOffset, uint32_t* key,
                             uint32_t* bodyRva, uint32_t* dataRva, uint32_t* dataVa,
                             uint32_t* bias) {
  const VerdictObserver* observer = CurrentObserver();
  PeOptionalHeader32 header;
  if (!image || !ImageOptionalHeaderView(image, &header)) {
    Note<InfectorStage::kHeader>(observer, false);
    return 0;
  }
  uint8_t bytes[kEntryWindow];
  int32_t count = kEntryWindow;
  if (!ImageEntryBytes(image, bytes, &count) || count != kEntryWindow) {
    Note<InfectorStage::kEntryBytes>(observer, false, observe::Signed(count));
    return 0;
  }
  InstructionRecord records[kMaxRecords] = {};
  const uint32_t n = DisasmDecode(bytes, kEntryWindow, records, kMaxRecords);
  if (n <= kTailRecords || n > kMaxRecords) {
    Note<InfectorStage::kRecords>(observer, false, Number(n));
    return 0;
  }

  Values v;
  uint32_t retIndex = 0;
  if (!WalkPrologue(records, n, header.ImageBase, header.SizeOfImage, &v, &retIndex, observer))
    return 0;
  if (!WalkBias(records, n, retIndex, &v.bias)) {
    Note<InfectorStage::kBias>(observer, false, Number(retIndex));
    return 0;
  }
  Note<InfectorStage::kFound>(observer, true, Hex(v.key), Hex(v.bodyRva), Hex(v.bias));
  if (blockOffset && key && bodyRva && dataRva && dataVa && bias) {
    *blockOffset = v.blockOffset;
    *key = v.key;
    *bodyRva = v.bodyRva;
    *dataRva = v.dataRva;
    *dataVa = v.dataVa;
    *bias = v.bias;
  }
  return 1;
}

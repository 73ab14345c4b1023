// The restore routine run symbolically: eight registers, a private stack of
// slots, and file reads for [disp32] operands, up to the pair of moves that
// stores the count of moved bytes. Only the forms the routine uses are
// executed (rows of kForms); every other record is passed over. The odd
// rules (a logical sar, an unsigned idiv, byte immediates taken unsigned)
// are what the routine's own arithmetic needs, and are kept as they are.
#include "clean/restore_emulator.h"

#include <cstdint>
#include <iterator>

#include "frame/disasm.h"
#include "peio/read_at.h"

namespace {

constexpr int64_t kStackSlots = 1280;
constexpr int64_t kUsableSlots = 1279;  // slots 0 to 1278; StackTop starts above them
constexpr uint32_t kMaxReads = 32;      // the walk stops at the 32nd file read
constexpr uint32_t kTailRecords = 16;   // records at the end that are not run
constexpr uint32_t kMinCount = 256;
constexpr uint32_t kMaxCount = 512;
constexpr int kEax = 0, kEdx = 2;
constexpr int kAny = -1;

enum Action {
  kPushReg,        // push r32
  kPushImm,        // push imm32, relocated by the bias
  kPopReg,         // pop r32
  kFrameFromStack, // mov ebp, esp
  kMovRegReg,      // mov r32, r32
  kStoreStack,     // mov [ebp+d], r32
  kStoreStackImm,  // mov dword [ebp+d8], imm32
  kMovRegImm,      // mov r32, imm32
  kLoadReg,        // mov r32, [ebp+d] or [disp32]
  kLoadEax,        // mov eax, [disp32]
  kMulEax,         // imul r32 (edx:eax = eax * r, unsigned)
  kMulByte,        // imul r32, [ebp+d8] or [disp32], imm8 (unsigned byte)
  kShiftRight,     // sar r32, imm8 (logical, count AND 31)
  kSubByte,        // sub r32, imm8 (unsigned byte)
  kSubRegReg,      // sub r32, r32
  kSubImm,         // sub r32, imm32; of esp, the stack grows
  kDivEax,         // idiv r32 (unsigned, eax only; by 0 skipped)
  kAddRegImm,      // add r32, imm32
  kAddReg,         // add r32, [ebp+d8] or [disp32]
  kAddEaxImm,      // add eax, imm32
  kIncReg,         // inc r32
};

// A form: mnemonic, opcode range, length (0: any) and ModRM fields (kAny:
// any). The first matching row is run; forms without a ModRM byte list none.
struct Form {
  uint32_t mnemonic;
  uint8_t opcodeLow, opcodeHigh;
  uint32_t length;
  int reg, mod, rm;
  Action action;
};

constexpr Form kForms[] = {
    {kUdPush, 0x50, 0x57, 1, kAny, kAny, kAny, kPushReg},
    {kUdPush, 0x68, 0x68, 5, kAny, kAny, kAny, kPushImm},
    {kUdPop, 0x58, 0x5F, 1, kAny, kAny, kAny, kPopReg},
    {kUdMov, 0x89, 0x89, 0, 4, 3, 5, kFrameFromStack},
    {kUdMov, 0x89, 0x89, 0, kAny, 3, kAny, kMovRegReg},
    {kUdMov, 0x89, 0x89, 0, kAny, kAny, kAny, kStoreStack},
    {kUdMov, 0xC7, 0xC7, 0, 0, 1, 5, kStoreStackImm},
    {kUdMov, 0xB8, 0xBF, 5, kAny, kAny, kAny, kMovRegImm},
    {kUdMov, 0x8B, 0x8B, 0, kAny, kAny, kAny, kLoadReg},
    {kUdMov, 0xA1, 0xA1, 5, kAny, kAny, kAny, kLoadEax},
    {kUdImul, 0xF7, 0xF7, 0, 5, 3, kAny, kMulEax},
    {kUdImul, 0x6B, 0x6B, 0, kAny, kAny, kAny, kMulByte},
    {kUdSar, 0xC1, 0xC1, 0, 7, 3, kAny, kShiftRight},
    {kUdSub, 0x83, 0x83, 3, kAny, kAny, kAny, kSubByte},
    {kUdSub, 0x29, 0x29, 0, kAny, 3, kAny, kSubRegReg},
    {kUdSub, 0x81, 0x81, 0, 5, kAny, kAny, kSubImm},
    {kUdIdiv, 0xF7, 0xF7, 0, 7, 3, kAny, kDivEax},
    {kUdAdd, 0x81, 0x81, 0, 0, 3, kAny, kAddRegImm},
    {kUdAdd, 0x03, 0x03, 0, kAny, kAny, kAny, kAddReg},
    {kUdAdd, 0x05, 0x05, 5, kAny, kAny, kAny, kAddEaxImm},
    {kUdInc, 0x40, 0x47, 1, kAny, kAny, kAny, kIncReg},
};

// The forms that have no ModRM byte.
bool WithoutModrm(Action a) {
  return a == kPushReg || a == kPushImm || a == kPopReg || a == kMovRegImm || a == kLoadEax ||
         a == kAddEaxImm || a == kIncReg;
}

struct Modrm {
  int rm = 0, reg = 0, mod = 0;
};

class Machine {
 public:
  Machine(int32_t handle, FileWrapObject* object, uint32_t fileSize, uint32_t dataRva,
          uint32_t dataVa, uint32_t bias, uint32_t key)
      : handle_(handle), object_(object), fileSize_(fileSize), dataRva_(dataRva),
        dataVa_(dataVa), bias_(bias), key_(key) {}

  // Runs one record of a form; false when a file read failed.
  bool Run(const InstructionRecord& r, const Form& form, const Modrm& m);

  uint32_t reads() const { return reads_; }
  uint32_t reg(int i) const { return regs_[i]; }

 private:
  static bool InRange(int64_t slot) { return slot >= 0 && slot < kUsableSlots; }

  // The slot of [ebp+disp8] (mod 1) or [ebp+disp32] (mod 2), with the
  // displacement from `value`; -1 for any other operand.
  int64_t StackSlot(const Modrm& m, uint32_t value) const {
    if (m.rm != 5 || (m.mod != 1 && m.mod != 2)) return -1;
    const int32_t disp = m.mod == 1 ? static_cast<int8_t>(value & 0xFF)
                                    : static_cast<int32_t>(value);
    return frameSlot_ + disp / 4;  // truncating toward zero
  }
  static bool IsFileOperand(const Modrm& m) { return m.mod == 0 && m.rm == 5; }

  // The doubleword behind [disp32] in the infected file, decrypted.
  bool ReadFile(uint32_t disp, uint32_t* value) {
    const uint32_t rva = bias_ + disp + dataRva_ - dataVa_;  // modulo 2^32
    uint8_t bytes[4] = {};
    int32_t got = 0;
    if (!ReadAt(object_, handle_, static_cast<int32_t>(fileSize_), static_cast<int32_t>(rva), 4,
                4, bytes, &got, 0) ||
        got != 4) {
      return false;
    }
    ++reads_;
    *value = (uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
              uint32_t{bytes[3]} << 24) ^ key_;
    return true;
  }

  void Push(uint32_t value) {
    --stackTop_;
    if (InRange(stackTop_)) stack_[stackTop_] = value;
  }

  // A stack or file operand as a value; `found` false when it is neither
  // (or a stack slot out of range).
  bool Operand(const Modrm& m, uint32_t value, bool stackNeedsMod1, uint32_t* out, bool* found) {
    *found = false;
    const int64_t slot = StackSlot(m, value);
    if (slot >= 0 && (!stackNeedsMod1 || m.mod == 1)) {
      if (InRange(slot)) {
        *out = stack_[slot];
        *found = true;
      }
      return true;
    }
    if (!IsFileOperand(m)) return true;
    if (!ReadFile(value, out)) return false;
    *found = true;
    return true;
  }

  int32_t handle_;
  FileWrapObject* object_;
  uint32_t fileSize_, dataRva_, dataVa_, bias_, key_;
  uint32_t regs_[8] = {};
  uint32_t stack_[kStackSlots] = {};
  int64_t stackTop_ = kUsableSlots;
  int64_t frameSlot_ = 0;
  uint32_t reads_ = 0;
};

bool Machine::Run(const InstructionRecord& r, const Form& form, const Modrm& m) {
  const uint32_t v1 = OperandValue(r, 0), v2 = OperandValue(r, 1);
  const int low = r.opcode & 7;
  uint32_t value = 0;
  bool found = false;
  switch (form.action) {
    case kPushReg: Push(regs_[low]); break;
    case kPushImm: Push(bias_ + v1); break;
    case kPopReg:
      if (InRange(stackTop_)) regs_[low] = stack_[stackTop_];
      ++stackTop_;
      break;
    case kFrameFromStack: frameSlot_ = stackTop_; break;
    case kMovRegReg: regs_[m.rm] = regs_[m.reg]; break;
    case kStoreStack: {
      const int64_t slot = StackSlot(m, v1);
      if (InRange(slot)) stack_[slot] = regs_[m.reg];
      break;
    }
    case kStoreStackImm: {
      const int64_t slot = StackSlot(m, v1);
      if (InRange(slot)) stack_[slot] = v2;
      break;
    }
    case kMovRegImm: regs_[low] = v2; break;
    case kLoadReg:
      if (!Operand(m, v2, false, &value, &found)) return false;
      if (found) regs_[m.reg] = value;
      break;
    case kLoadEax:
      if (!ReadFile(v2, &value)) return false;
      regs_[kEax] = value;
      break;
    case kMulEax: {
      const uint64_t product = uint64_t{regs_[kEax]} * regs_[m.rm];
      regs_[kEax] = static_cast<uint32_t>(product);
      regs_[kEdx] = static_cast<uint32_t>(product >> 32);
      break;
    }
    case kMulByte:
      if (!Operand(m, v2, true, &value, &found)) return false;
      if (found) regs_[m.reg] = uint32_t{Operand3Byte(r)} * value;
      break;
    case kShiftRight: regs_[m.rm] >>= (v2 & 0xFF) & 31; break;
    case kSubByte: regs_[m.rm] -= v2 & 0xFF; break;
    case kSubRegReg: regs_[m.rm] -= regs_[m.reg]; break;
    case kSubImm:
      if (m.rm == 4) {
        stackTop_ -= v2 / 4;
      } else {
        regs_[m.rm] -= v2;
      }
      break;
    case kDivEax:
      if (regs_[m.rm] != 0) {
        const uint32_t divisor = regs_[m.rm];
        regs_[kEdx] = regs_[kEax] % divisor;
        regs_[kEax] = regs_[kEax] / divisor;
      }
      break;
    case kAddRegImm: regs_[m.rm] += v2; break;
    case kAddReg:
      if (!Operand(m, v2, true, &value, &found)) return false;
      if (found) regs_[m.reg] += value;
      break;
    case kAddEaxImm: regs_[kEax] += v2; break;
    case kIncReg: regs_[low] += 1; break;
  }
  return true;
}

bool Matches(const Form& f, const InstructionRecord& r, const Modrm* m) {
  if (r.mnemonic != f.mnemonic || r.opcode < f.opcodeLow || r.opcode > f.opcodeHigh) return false;
  if (f.length != 0 && r.length != f.length) return false;
  if (WithoutModrm(f.action)) return true;
  if (!m) return false;
  return (f.reg == kAny || m->reg == f.reg) && (f.mod == kAny || m->mod == f.mod) &&
         (f.rm == kAny || m->rm == f.rm);
}

// The ModRM byte after a record's opcode byte, when it lies within the code.
bool ModrmOf(const InstructionRecord& r, const uint8_t* code, uint32_t codeLength, Modrm* m) {
  if (r.offset >= codeLength || codeLength - r.offset < 2) return false;
  const uint8_t b = code[r.offset + 1];
  m->rm = b & 7;
  m->reg = (b >> 3) & 7;
  m->mod = b >> 6;
  return true;
}

// The first of the pair that ends the routine: mov [ebp+d8], r32 (89 /r,
// mod 1) followed by a five- or six-byte store of the same register.
bool IsStopPair(const InstructionRecord& r, const InstructionRecord& next, const Modrm* m) {
  return r.mnemonic == kUdMov && r.length == 3 && OperandType(r, 0) == kUdOpMemory &&
         OperandBase(r, 0) == kUdRegEbp && OperandType(r, 1) == kUdOpRegister &&
         next.mnemonic == kUdMov && (next.length == 5 || next.length == 6) &&
         OperandType(next, 0) == kUdOpMemory && OperandBase(next, 1) == OperandBase(r, 1) &&
         r.opcode == 0x89 && m && m->mod == 1;
}

}  // namespace

int32_t EmulateRestoreRoutine(int32_t handle, FileWrapObject* object, uint32_t fileSize,
                              const InstructionRecord* records, uint32_t recordCount,
                              const uint8_t* code, uint32_t codeLength, uint32_t dataRva,
                              uint32_t dataVa, uint32_t bias, uint32_t key,
                              uint32_t* movedCount) {
  if (!records || !code || !object || recordCount <= kTailRecords) return 0;
  // The stack (5 KiB) lives with the machine in this frame.
  Machine machine(handle, object, fileSize, dataRva, dataVa, bias, key);
  bool stopped = false;
  uint32_t result = 0;
  for (uint32_t i = 0; i < recordCount - kTailRecords && machine.reads() < kMaxReads; ++i) {
    const InstructionRecord& r = records[i];
    Modrm modrm;
    const Modrm* m = ModrmOf(r, code, codeLength, &modrm) ? &modrm : nullptr;
    if (IsStopPair(r, records[i + 1], m)) {
      result = machine.reg(m->reg);
      stopped = true;
      break;
    }
    for (const Form& form : kForms) {
      if (!Matches(form, r, m)) continue;
      if (!machine.Run(r, form, m ? *m : Modrm{})) return 0;
      break;
    }
  }
  if (!stopped || machine.reads() >= kMaxReads || result < kMinCount || result > kMaxCount) {
    return 0;
  }
  if (movedCount) *movedCount = result;
  return 1;
}

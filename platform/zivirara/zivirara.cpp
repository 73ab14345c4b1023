// DisasmLib stand-in ("zivirara.dll"): turns 32-bit x86 code into the
// module's InstructionRecords. Zydis decodes; this file translates each
// instruction into the record that udis86 1.7 would fill: its mnemonic,
// operand-type and register numbering, its operand order (Intel, explicit
// operands only) and its way of storing values at their encoded width.
//
// Of the five entry points only GetOffsetsFromBufferExUdi decodes; the others
// exist so that the module can resolve them, and answer 0.
#include <Zydis/Zydis.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "frame/disasm.h"

#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

#include "platform/zivirara/mnemonic_map.inc"

static_assert(std::size(kUdMnemonicOfZydis) == ZYDIS_MNEMONIC_MAX_VALUE + 1,
              "mnemonic_map.inc was generated from another Zydis: rerun gen_mnemonic_map.py");
// The codes the module ties to behaviour.
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_INVALID] == kUdInvalid);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_ADD] == kUdAdd);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_CALL] == kUdCall);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_CMP] == kUdCmp);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_IDIV] == kUdIdiv);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_IMUL] == kUdImul);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_INC] == kUdInc);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_JNZ] == kUdJnz);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_JMP] == kUdJmp);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_LEA] == kUdLea);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_MOV] == kUdMov);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_POP] == kUdPop);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_PUSH] == kUdPush);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_RET] == kUdRet);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_SAR] == kUdSar);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_SUB] == kUdSub);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_TEST] == kUdTest);
static_assert(kUdMnemonicOfZydis[ZYDIS_MNEMONIC_XOR] == kUdXor);

// Zydis has one RET for near and far returns; udis86 calls the far one retf.
constexpr uint32_t kUdRetf = 452;

// udis86 keeps at most three operands per instruction.
constexpr uint32_t kRecordOperands = 3;

// Register codes. Zydis and udis86 both number each register class as one run
// in the same order (al cl dl bl ah ch dh bh spl ... r15b, ax ..., es cs ss ds
// fs gs, ...), so a run maps onto a run. Registers udis86 does not know
// (ymm, mask, flags, eip ...) map to 0.
struct RegisterRun {
  ZydisRegister first;
  ZydisRegister last;
  uint8_t count;    // registers in the run, checked against first..last
  uint8_t udFirst;  // udis86 code of the first
};

constexpr RegisterRun kRegisterRuns[] = {
    {ZYDIS_REGISTER_AL, ZYDIS_REGISTER_R15B, 20, 1},       // al ... r15b
    {ZYDIS_REGISTER_AX, ZYDIS_REGISTER_R15W, 16, 21},      // ax ... r15w
    {ZYDIS_REGISTER_EAX, ZYDIS_REGISTER_R15D, 16, 37},     // eax ... r15d
    {ZYDIS_REGISTER_RAX, ZYDIS_REGISTER_R15, 16, 53},      // rax ... r15
    {ZYDIS_REGISTER_ES, ZYDIS_REGISTER_GS, 6, 69},         // es cs ss ds fs gs
    {ZYDIS_REGISTER_CR0, ZYDIS_REGISTER_CR15, 16, 75},     // cr0 ... cr15
    {ZYDIS_REGISTER_DR0, ZYDIS_REGISTER_DR15, 16, 91},     // dr0 ... dr15
    {ZYDIS_REGISTER_MM0, ZYDIS_REGISTER_MM7, 8, 107},      // mm0 ... mm7
    {ZYDIS_REGISTER_ST0, ZYDIS_REGISTER_ST7, 8, 115},      // st0 ... st7
    {ZYDIS_REGISTER_XMM0, ZYDIS_REGISTER_XMM15, 16, 123},  // xmm0 ... xmm15
    {ZYDIS_REGISTER_RIP, ZYDIS_REGISTER_RIP, 1, 139},      // rip
};

constexpr bool RunsAreWhole() {
  for (const RegisterRun& run : kRegisterRuns) {
    if (run.last < run.first || run.last - run.first + 1 != run.count) return false;
  }
  return true;
}
static_assert(RunsAreWhole(), "a Zydis register run is not contiguous");

constexpr std::array<uint8_t, ZYDIS_REGISTER_MAX_VALUE + 1> BuildRegisterMap() {
  std::array<uint8_t, ZYDIS_REGISTER_MAX_VALUE + 1> map{};
  for (const RegisterRun& run : kRegisterRuns) {
    for (uint32_t i = 0; i < run.count; ++i)
      map[run.first + i] = static_cast<uint8_t>(run.udFirst + i);
  }
  return map;
}
constexpr std::array<uint8_t, ZYDIS_REGISTER_MAX_VALUE + 1> kUdRegisterOfZydis = BuildRegisterMap();

static_assert(kUdRegisterOfZydis[ZYDIS_REGISTER_EAX] == 37);
static_assert(kUdRegisterOfZydis[ZYDIS_REGISTER_EBP] == kUdRegEbp);
static_assert(kUdRegisterOfZydis[ZYDIS_REGISTER_EDI] == 44);
static_assert(kUdRegisterOfZydis[ZYDIS_REGISTER_GS] == 74);
static_assert(kUdRegisterOfZydis[ZYDIS_REGISTER_XMM15] == 138);
static_assert(kUdRegisterOfZydis[ZYDIS_REGISTER_EIP] == 0);

uint32_t UdRegister(ZydisRegister reg) {
  const uint32_t i = static_cast<uint32_t>(reg);
  return i < kUdRegisterOfZydis.size() ? kUdRegisterOfZydis[i] : 0;
}

uint32_t UdMnemonic(const ZydisDecodedInstruction& in) {
  if (in.mnemonic == ZYDIS_MNEMONIC_RET && in.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) {
    return kUdRetf;
  }
  const uint32_t i = static_cast<uint32_t>(in.mnemonic);
  return i < std::size(kUdMnemonicOfZydis) ? uint32_t{kUdMnemonicOfZydis[i]} : uint32_t{kUdInvalid};
}

// A value at the width it has in the encoding: an 8-bit displacement or
// immediate keeps only its low byte, with no sign extension.
uint64_t AtWidth(uint64_t value, uint32_t bits) {
  return bits == 0 || bits >= 64 ? value : value & ((uint64_t{1} << bits) - 1u);
}

uint8_t SizeBits(uint32_t bits) { return static_cast<uint8_t>(bits > 255 ? 255 : bits); }

// Fills one record operand from a visible Zydis operand. Encoded immediates
// are taken in order from the instruction's raw immediates (enter has two);
// `immediates` counts those already taken.
void FillOperand(InstructionOperand& out, const ZydisDecodedInstruction& in,
                 const ZydisDecodedOperand& op, uint32_t& immediates) {
  switch (op.type) {
    case ZYDIS_OPERAND_TYPE_REGISTER:
      out.type = kUdOpRegister;
      out.size = SizeBits(op.size);
      out.base = UdRegister(op.reg.value);
      break;
    case ZYDIS_OPERAND_TYPE_MEMORY:
      // moffs (A0-A3) and [disp32] have no base; the segment is not part of
      // the operand.
      out.type = kUdOpMemory;
      out.size = SizeBits(op.size);
      out.base = UdRegister(op.mem.base);
      out.index = UdRegister(op.mem.index);
      if (op.mem.disp.has_displacement) {
        out.value = AtWidth(static_cast<uint64_t>(op.mem.disp.value), in.raw.disp.size);
      }
      break;
    case ZYDIS_OPERAND_TYPE_POINTER:
      // seg16:off32 as udis86 lays it out in its value union: the segment in
      // bytes 0-1, the offset in bytes 4-7.
      out.type = kUdOpPointer;
      out.size = SizeBits(op.size);
      out.value = uint64_t{op.ptr.segment} | (uint64_t{op.ptr.offset} << 32);
      break;
    case ZYDIS_OPERAND_TYPE_IMMEDIATE:
      if (op.encoding == ZYDIS_OPERAND_ENCODING_NONE) {
        // The implicit 1 of the D0/D1 shifts: not encoded, a constant.
        out.type = kUdOpConstant;
        out.size = SizeBits(op.size);
        out.value = op.imm.value.u;
        break;
      }
      {
        uint32_t bits = op.size;
        if (immediates < std::size(in.raw.imm)) bits = in.raw.imm[immediates].size;
        ++immediates;
        out.type = op.imm.is_relative ? kUdOpBranch : kUdOpImmediate;
        out.size = SizeBits(bits);
        out.value = AtWidth(op.imm.value.u, bits);
      }
      break;
    default:
      break;
  }
}

// A byte that does not start a decodable instruction, or starts one that the
// buffer cuts short: one record of its own, decoding goes on behind it.
InstructionRecord InvalidRecord(uint32_t offset, uint8_t byte) {
  InstructionRecord rec{};
  rec.offset = offset;
  rec.opcode = byte;
  rec.length = 1;
  rec.mnemonic = kUdInvalid;
  return rec;
}

// Decodes the instruction at `bytes` into a record. Only the operands that
// the record keeps are decoded. False when the bytes do not decode.
bool DecodeRecord(const ZydisDecoder& decoder, uint32_t offset, const uint8_t* bytes,
                  uint32_t available, InstructionRecord& rec) {
  ZydisDecoderContext context;
  ZydisDecodedInstruction in;
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, &context, bytes, available, &in))) {
    return false;
  }
  rec = InstructionRecord{};
  rec.offset = offset;
  rec.opcode = bytes[in.raw.prefix_count];  // 0x0F for the two-byte opcodes
  rec.length = in.length;
  rec.mnemonic = UdMnemonic(in);
  // An instruction udis86 does not know keeps its length, so that decoding
  // stays in step, but carries no operands.
  if (rec.mnemonic == kUdInvalid) return true;
  // Zydis lists the visible operands first, in Intel order.
  const uint8_t count = in.operand_count_visible < kRecordOperands
                            ? in.operand_count_visible
                            : static_cast<uint8_t>(kRecordOperands);
  if (count == 0) return true;
  ZydisDecodedOperand ops[kRecordOperands];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeOperands(&decoder, &context, &in, ops, count))) {
    return false;
  }
  uint32_t immediates = 0;
  for (uint32_t i = 0; i < count; ++i) FillOperand(rec.operand[i], in, ops[i], immediates);
  return true;
}

// The decoder as the records want it: 32-bit code, and the hint-space and
// prefix-selected encodings read as the older instructions that udis86
// knows (F3 0F BC is a prefixed bsf, 0F 1E a hint nop, F2 before a branch a
// prefix).
bool InitDecoder(ZydisDecoder& decoder) {
  if (!ZYAN_SUCCESS(
          ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32))) {
    return false;
  }
  constexpr ZydisDecoderMode kOff[] = {ZYDIS_DECODER_MODE_MPX,      ZYDIS_DECODER_MODE_CET,
                                       ZYDIS_DECODER_MODE_LZCNT,    ZYDIS_DECODER_MODE_TZCNT,
                                       ZYDIS_DECODER_MODE_WBNOINVD, ZYDIS_DECODER_MODE_CLDEMOTE};
  for (ZydisDecoderMode mode : kOff) {
    if (!ZYAN_SUCCESS(ZydisDecoderEnableMode(&decoder, mode, ZYAN_FALSE))) return false;
  }
  return true;
}

}  // namespace

ZV_EXPORT uint32_t GetOffsetsFromBufferExUdi(const uint8_t* code, uint32_t length,
                                             InstructionRecord* records, uint32_t capacity,
                                             uint32_t bits, uint32_t /*reserved*/) {
  if (!code || !records || capacity == 0 || bits != 32) return 0;
  ZydisDecoder decoder;
  if (!InitDecoder(decoder)) return 0;
  uint32_t count = 0;
  uint32_t pos = 0;
  while (pos < length && count < capacity) {
    const uint8_t* at = code + pos;
    InstructionRecord rec;
    if (!DecodeRecord(decoder, pos, at, length - pos, rec)) rec = InvalidRecord(pos, *at);
    records[count] = rec;
    pos += rec.length;  // 1 to 15, never past length
    ++count;
  }
  return count;
}

// Resolved by the module, never asked to decode.
ZV_EXPORT uint32_t GetOffsetsFromBufferEx(const uint8_t*, uint32_t, InstructionRecord*, uint32_t,
                                          uint32_t, uint32_t) {
  return 0;
}

ZV_EXPORT uint32_t GetUdiInstructionsEx(const uint8_t*, uint32_t, InstructionRecord*, uint32_t,
                                        uint32_t, uint32_t) {
  return 0;
}

ZV_EXPORT uint32_t GetMSILDecodedInstructions(const uint8_t*, uint32_t, InstructionRecord*,
                                              uint32_t, uint32_t, uint32_t) {
  return 0;
}

ZV_EXPORT uint32_t GetPCODEDecodedInstructions(const uint8_t*, uint32_t, InstructionRecord*,
                                               uint32_t, uint32_t, uint32_t) {
  return 0;
}

// Every entry point has the signature the module resolves it with.
static_assert(std::is_same_v<decltype(&GetOffsetsFromBufferEx), DisasmEntryFn>);
static_assert(std::is_same_v<decltype(&GetOffsetsFromBufferExUdi), DisasmEntryFn>);
static_assert(std::is_same_v<decltype(&GetUdiInstructionsEx), DisasmEntryFn>);
static_assert(std::is_same_v<decltype(&GetMSILDecodedInstructions), DisasmEntryFn>);
static_assert(std::is_same_v<decltype(&GetPCODEDecodedInstructions), DisasmEntryFn>);

// The decoded-instruction record that DisasmLib (zivirara) fills, and the
// module's wrapper around its one entry point that is called. Mnemonic,
// operand-type and register codes follow the udis86 1.7 numbering.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct InstructionOperand {
  uint32_t type;    // 140 register, 141 memory, 143 immediate, 144 branch, 0 none
  uint8_t size;     // operand size in bits, as the decoder reports it
  uint64_t value;   // displacement or immediate, at the width it has in the encoding
  uint32_t base;    // register code, or the base register of a memory operand
  uint32_t index;   // index register of a memory operand
};

struct InstructionRecord {
  uint32_t offset;        // 0: first byte (prefixes included) in the decoded buffer
  uint8_t opcode;         // 4: first opcode byte after the prefixes
  uint8_t reserved5[3];
  uint32_t length;        // 8: bytes of the instruction
  uint8_t reserved12[4];
  uint32_t mnemonic;      // 16
  uint8_t reserved20[13];
  InstructionOperand operand[3];  // 33, 54, 75
};
#pragma pack(pop)

static_assert(sizeof(InstructionOperand) == 21);
static_assert(sizeof(InstructionRecord) == 96);
static_assert(offsetof(InstructionRecord, opcode) == 4);
static_assert(offsetof(InstructionRecord, length) == 8);
static_assert(offsetof(InstructionRecord, mnemonic) == 16);
static_assert(offsetof(InstructionRecord, operand) == 33);
static_assert(offsetof(InstructionRecord, operand) + sizeof(InstructionOperand) == 54);
static_assert(offsetof(InstructionRecord, operand) + 2 * sizeof(InstructionOperand) + 5 == 80);

// Field readers with the names the analysis uses; "value" is the signed
// 32-bit view of the operand's 8-byte value slot.
inline uint32_t OperandType(const InstructionRecord& r, int i) { return r.operand[i].type; }
inline uint32_t OperandValue(const InstructionRecord& r, int i) {
  return static_cast<uint32_t>(r.operand[i].value);
}
inline uint32_t OperandBase(const InstructionRecord& r, int i) { return r.operand[i].base; }
inline uint8_t Operand3Byte(const InstructionRecord& r) {
  return static_cast<uint8_t>(r.operand[2].value);
}

// udis86 1.7 codes that the module ties to behaviour.
enum UdCode : uint32_t {
  kUdOpRegister = 140,
  kUdOpMemory = 141,
  kUdOpPointer = 142,
  kUdOpImmediate = 143,
  kUdOpBranch = 144,
  kUdOpConstant = 145,
  kUdRegEbp = 42,
  kUdAdd = 6,
  kUdCall = 28,
  kUdCmp = 55,
  kUdIdiv = 206,
  kUdImul = 208,
  kUdInc = 209,
  kUdJnz = 228,
  kUdJmp = 242,
  kUdLea = 248,
  kUdMov = 280,
  kUdPop = 365,
  kUdPush = 432,
  kUdRet = 451,
  kUdSar = 459,
  kUdSub = 507,
  kUdTest = 517,
  kUdXor = 544,
  kUdInvalid = 548,
};

extern "C" {
// The signature shared by DisasmLib's five entry points: code bytes, their
// length, the record array, its capacity in records, the code width (32) and a
// reserved 0; the result is the number of records filled.
typedef uint32_t (*DisasmEntryFn)(const uint8_t* code, uint32_t length, InstructionRecord* records,
                                  uint32_t capacity, uint32_t bits, uint32_t reserved);
}

// Decodes 32-bit code into records through the loaded DisasmLib. Answers 0
// without calling when DisasmLib is not loaded or a buffer is null.
uint32_t DisasmDecode(const uint8_t* code, uint32_t length, InstructionRecord* records,
                      uint32_t capacity);

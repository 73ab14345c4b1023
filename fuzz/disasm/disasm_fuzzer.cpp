// DisasmLib's decoding entry, GetOffsetsFromBufferExUdi, over arbitrary bytes,
// directly and through the module's DisasmDecode. The first input byte picks
// the record capacity (the module's 256 and 512, and small ones that end the
// walk early); the rest is the code. The record array is exactly `capacity`
// records long and the code exactly its length, so a write past the one or a
// read past the other stops the run under AddressSanitizer.
//
// What every walk must hold: the records tile the code from offset 0 without
// gaps, each 1 to 15 bytes and never past the code's end; the walk stops only
// at the capacity or at the end; operand types are udis86's; a second walk
// over the same bytes, or over only the bytes of its first records, gives the
// same records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "frame/disasm.h"
#include "frame/module_state.h"

extern "C" uint32_t GetOffsetsFromBufferExUdi(const uint8_t* code, uint32_t length,
                                              InstructionRecord* records, uint32_t capacity,
                                              uint32_t bits, uint32_t reserved);

namespace {

constexpr uint32_t kCapacities[] = {1, 2, 7, 256, 512};
constexpr uint32_t kMaxInstruction = 15;
// udis86 1.7 numbers its mnemonics 0 to 561
// (platform/zivirara/udis86_mnemonics.txt).
constexpr uint32_t kMnemonicCodes = 562;

void Require(bool holds) {
  if (!holds) __builtin_trap();
}

bool KnownOperandType(uint32_t type) {
  return type == 0 || (type >= kUdOpRegister && type <= kUdOpConstant);
}

void CheckWalk(const uint8_t* code, uint32_t length, const InstructionRecord* records,
               uint32_t capacity, uint32_t count) {
  Require(count <= capacity);
  Require((count == 0) == (length == 0));
  uint32_t end = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const InstructionRecord& r = records[i];
    Require(r.offset == end);
    Require(r.length >= 1 && r.length <= kMaxInstruction && r.length <= length - r.offset);
    Require(r.mnemonic < kMnemonicCodes);
    // The opcode is a byte of the instruction: its first after the prefixes.
    bool found = false;
    for (uint32_t b = 0; b < r.length && !found; ++b) found = code[r.offset + b] == r.opcode;
    Require(found);
    for (const InstructionOperand& op : r.operand) Require(KnownOperandType(op.type));
    end += r.length;
  }
  if (count < capacity) Require(end == length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  const uint32_t capacity = kCapacities[data[0] % std::size(kCapacities)];
  const uint8_t* code = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);

  std::unique_ptr<InstructionRecord[]> records(new InstructionRecord[capacity]);
  const uint32_t count = GetOffsetsFromBufferExUdi(code, length, records.get(), capacity, 32, 0);
  CheckWalk(code, length, records.get(), capacity, count);

  // The module's wrapper, with the entry published as start-up publishes it.
  std::unique_ptr<InstructionRecord[]> again(new InstructionRecord[capacity]);
  PublishDisasmEntry(&GetOffsetsFromBufferExUdi);
  Require(DisasmDecode(code, length, again.get(), capacity) == count);
  Require(std::memcmp(records.get(), again.get(), count * sizeof(InstructionRecord)) == 0);
  Require(DisasmDecode(nullptr, length, again.get(), capacity) == 0);
  Require(DisasmDecode(code, length, nullptr, capacity) == 0);
  PublishDisasmEntry(nullptr);
  Require(DisasmDecode(code, length, again.get(), capacity) == 0);

  // The bytes of the first half of the records alone decode to those records.
  if (count > 1) {
    const uint32_t half = count / 2;
    const uint32_t prefix = records[half - 1].offset + records[half - 1].length;
    std::unique_ptr<uint8_t[]> cut(new uint8_t[prefix]);
    std::memcpy(cut.get(), code, prefix);
    const uint32_t cutCount = GetOffsetsFromBufferExUdi(cut.get(), prefix, again.get(), capacity, 32, 0);
    Require(cutCount == half);
    Require(std::memcmp(records.get(), again.get(), half * sizeof(InstructionRecord)) == 0);
  }

  // Refusals: no records, no capacity, another code width.
  Require(GetOffsetsFromBufferExUdi(code, length, nullptr, capacity, 32, 0) == 0);
  Require(GetOffsetsFromBufferExUdi(code, length, again.get(), 0, 32, 0) == 0);
  Require(GetOffsetsFromBufferExUdi(code, length, again.get(), capacity, 16, 0) == 0);
  return 0;
}

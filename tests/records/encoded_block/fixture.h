// Files that record 7378 follows, built from the two nasm sources beside this
// header: startup.asm (the code section: main routine, the routines behind it,
// the start-up code) and block.asm (the decoded block). The block is encoded
// here by subtracting the product of the two constants from every doubleword
// but the last, which is what the check's decoding undoes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "tests/support/nasm.h"
#include "tests/support/pe_builder.h"

namespace vxtest {

struct EncodedBlockFile {
  // Start-up code and the call to the main routine (startup.asm).
  int shape = 1;
  int call = 11;
  uint32_t callAt = 40;
  int mark = 1;
  bool viaJump = false;
  bool retFirst = false;
  bool callFirst = false;
  bool keyedInline = false;
  std::optional<uint32_t> mainTarget;  // VA of the main routine's first call
  // The constants, and the block: stored directly, or through the pusher.
  uint32_t f1 = 0x123456;
  uint32_t f2 = 0x9ABCDEF0;
  std::optional<uint32_t> encodeF2;  // the block encoded with another constant
  bool throughPusher = false;
  // The decoded block (block.asm).
  uint32_t positionCallAt = 0;
  uint32_t loopAt = 64;
  int loop = 1;
  uint8_t xorByte = 0x10;
  // The file ends this many bytes after the start-up code's first byte.
  std::optional<uint32_t> endAfterEntry;

  static constexpr uint32_t kImageBase = 0x400000;
  static constexpr uint32_t kTextRva = 0x1000;
  static constexpr uint32_t kDataRva = 0x3000;
  static constexpr uint32_t kEntryAt = 0x800;      // ENTRY_AT of startup.asm
  static constexpr uint32_t kMainJumpAt = 0x400;   // main_jump of startup.asm
  static constexpr uint32_t kZeroArea = 0;         // data: 2048 zero bytes
  static constexpr uint32_t kBlockAt = 0x800;      // data: the encoded block

  static std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
  }

  AsmDefines TextDefines() const {
    const uint32_t block = kImageBase + kDataRva + kBlockAt;
    const uint32_t zeros = kImageBase + kDataRva + kZeroArea;
    AsmDefines d = {{"TEXT_VA", Hex(kImageBase + kTextRva)},
                    {"SHAPE", std::to_string(shape)},
                    {"CALL", std::to_string(call)},
                    {"CALL_AT", std::to_string(callAt)},
                    {"MARK", std::to_string(mark)},
                    {"BLOCK_VA", Hex(throughPusher ? zeros : block)},
                    {"ALT_BLOCK_VA", Hex(throughPusher ? block : zeros)},
                    {"F1", Hex(f1)},
                    {"F2", Hex(f2)}};
    if (viaJump) d.push_back({"VIA_JUMP", "1"});
    if (retFirst) d.push_back({"RET_FIRST", "1"});
    if (callFirst) d.push_back({"CALL_FIRST", "1"});
    if (keyedInline) d.push_back({"KEYED_INLINE", "1"});
    if (mainTarget) d.push_back({"MAIN_TARGET", Hex(*mainTarget)});
    return d;
  }

  Bytes PlainBlock() const {
    return Assemble(SourcePath("tests/records/encoded_block/block.asm"),
                    {{"CALL_AT", std::to_string(positionCallAt)},
                     {"FP_AT", std::to_string(loopAt)},
                     {"FP", std::to_string(loop)},
                     {"XOR_BYTE", Hex(xorByte)}});
  }

  static Bytes Encode(Bytes block, uint32_t key) {
    for (size_t at = 0; at + 4 < block.size(); at += 4) {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= uint32_t{block[at + i]} << (8 * i);
      v -= key;
      for (int i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    return block;
  }

  Bytes Build(PeBuilder* out = nullptr) const {
    PeBuilder local;
    PeBuilder& b = out ? *out : local;
    SectionDef& text = b.Section(0);
    text.data = Assemble(SourcePath("tests/records/encoded_block/startup.asm"), TextDefines());
    text.virtualAddress = kTextRva;
    b.opt.addressOfEntryPoint = kTextRva + kEntryAt;
    b.opt.imageBase = kImageBase;
    Bytes data(0x1000, 0);
    const Bytes block = Encode(PlainBlock(), f1 * encodeF2.value_or(f2));
    std::copy(block.begin(), block.end(), data.begin() + kBlockAt);
    b.AddSection(".data", data).virtualAddress = kDataRva;
    Bytes file = b.Build();
    if (endAfterEntry) {
      b.finalSize = text.outPointerToRawData + kEntryAt + *endAfterEntry;
      file = b.Build();
    }
    return file;
  }
};

}  // namespace vxtest

// DisasmLib stand-in, driven through zivirara.dll as the module loads it:
// hand-encoded instructions against the record fields that the infector
// analysis, the restore emulator and the encoded-block check read, then the
// buffer walk (offsets, undecodable and cut-off bytes, the capacity fence)
// and invariants over arbitrary bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/disasm.h"
#include "frame/platform.h"

namespace {

// udis86 register codes used below.
enum : uint32_t {
  // These numbers are compared with an operand's base and index fields. A 0 there stands for no
  // register, as in the cases that address memory by displacement alone.
  kAl = 1, kCl = 2, kAx = 21, kEax = 37, kEcx = 38, kEdx = 39, kEbx = 40,
  kEsp = 41, kEbp = 42, kEsi = 43, kEdi = 44, kDs = 72,
};
// udis86 mnemonic codes beyond those of frame/disasm.h.
enum : uint32_t {
  kUdBsf = 21, kUdBsr = 22, kUdCmovae = 42, kUdEnter = 102, kUdFclex = 110,
  kUdFncstp = 141, kUdFldlpi = 155, kUdIretw = 220, kUdIretd = 221, kUdInt = 215,
  kUdInt3 = 214, kUdJz = 227, kUdJae = 226, kUdJa = 230, kUdJge = 236, kUdJg = 238,
  kUdJecxz = 240, kUdLoopnz = 264, kUdMovzx = 314, kUdNop = 322, kUdPause = 344,
  kUdPfrcpit1 = 422, kUdPushfw = 435, kUdPushfd = 436, kUdRetf = 452, kUdSeta = 474,
  kUdShl = 460, kUdStosd = 504, kUdWait = 538, kUdXlatb = 543,
};

// Owns the loaded module for as long as the object lives. A failed load does not throw: it leaves
// the reason in error_ and all five entries null, so callers must check entry() before they call
// Decode.
class Disasm {
 public:
  Disasm() {
    // VX_MODULE_DIR names the directory that holds the module. Without it the current directory is
    // used.
    const char* dir = std::getenv("VX_MODULE_DIR");
    const std::string path = std::string(dir ? dir : ".") + "/zivirara.dll";
    handle_ = ZvLoadModule(path.c_str());
    if (!handle_) {
      error_ = "cannot load " + path;
      return;
    }
    // Each pointer is stored at the index of its name, so kNames and entries_ must keep the same
    // size and order.
    for (size_t i = 0; i < std::size(kNames); ++i) {
      entries_[i] = reinterpret_cast<DisasmEntryFn>(ZvModuleEntry(handle_, kNames[i]));
    }
  }
  ~Disasm() {
    if (handle_) ZvUnloadModule(handle_);
  }
  // The order matters: Decode and the refusal test call index 1, GetOffsetsFromBufferExUdi, as the
  // one entry that decodes, and expect the other four to return 0.
  static constexpr const char* kNames[5] = {
      "GetOffsetsFromBufferEx", "GetOffsetsFromBufferExUdi", "GetUdiInstructionsEx",
      "GetMSILDecodedInstructions", "GetPCODEDecodedInstructions"};
  // The index is not checked, so it must be below 5.
  DisasmEntryFn entry(size_t i) const { return entries_[i]; }
  const std::string& error() const { return error_; }
  // Capacity counts records, not bytes, and records must have room for that many. The result is
  // the number of records filled.
  uint32_t Decode(const std::vector<uint8_t>& code, InstructionRecord* records,
                  uint32_t capacity, uint32_t bits = 32) const {
    return entries_[1](code.data(), static_cast<uint32_t>(code.size()), records, capacity, bits,
                       0);
  }

 private:
  void* handle_ = nullptr;
  std::string error_;
  DisasmEntryFn entries_[5] = {};
};

// The static is built on the first call and shared by all tests, so the module is loaded once. It
// is unloaded when the process exits, and until then the entry pointers stay valid.
const Disasm& Lib() {
  static const Disasm lib;
  return lib;
}

// Every test needs the library and its five entry points.
class LoadedLibrary : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so a missing module is reported by
  // name and load error, and no test calls through a null pointer.
  void SetUp() override {
    for (size_t i = 0; i < std::size(Disasm::kNames); ++i) {
      ASSERT_NE(Lib().entry(i), nullptr) << Disasm::kNames[i] << " " << Lib().error();
    }
  }
};
class DisasmRecords : public LoadedLibrary {};
class DisasmWalk : public LoadedLibrary {};

// Turns text such as "89 45 08" into the bytes 0x89, 0x45 and 0x08. The digits must come in pairs,
// because each step consumes two characters without looking for the end of the string.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> bytes;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    // The two-character copy stops strtoul after one byte. Without it, digits written with no
    // space between them would be read as a single number.
    bytes.push_back(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    p += 2;
  }
  return bytes;
}

// Packed fields, read by value.
uint32_t Type(const InstructionRecord& r, int i) { return r.operand[i].type; }
uint32_t Size(const InstructionRecord& r, int i) { return r.operand[i].size; }
uint64_t Value(const InstructionRecord& r, int i) { return r.operand[i].value; }
uint32_t Base(const InstructionRecord& r, int i) { return r.operand[i].base; }
uint32_t Index(const InstructionRecord& r, int i) { return r.operand[i].index; }
// Reads the record as raw bytes, which C++ allows through an unsigned char pointer, so that bytes
// without a named field can be checked too.
uint8_t ByteAt(const InstructionRecord& r, size_t offset) {
  return reinterpret_cast<const uint8_t*>(&r)[offset];
}

// The zero defaults describe an empty operand. A case that lists fewer than three operands
// therefore also demands that the remaining ones are entirely zero.
struct Op {
  uint32_t type = 0;
  uint32_t size = 0;
  // Holds the encoded bits without sign extension. A far pointer puts the offset in the upper 32
  // bits and the segment in the lower ones: 9A 78 56 34 12 CD AB gives 0x12345678 above
  // 0x0000ABCD.
  uint64_t value = 0;
  uint32_t base = 0;
  uint32_t index = 0;
};
Op Reg(uint32_t code, uint32_t size) { return {kUdOpRegister, size, 0, code, 0}; }
// The displacement is given as encoded: [ebp-8] with a one-byte displacement is 0xF8, while
// [ebp-0x100] needs four bytes and is 0xFFFFFF00. Size is the width of the data accessed, not of
// the displacement.
Op Mem(uint32_t size, uint64_t disp, uint32_t base, uint32_t index = 0) {
  return {kUdOpMemory, size, disp, base, index};
}
Op Imm(uint32_t size, uint64_t value) { return {kUdOpImmediate, size, value, 0, 0}; }
// The value is the encoded distance, not the target address: EB 10 gives 0x10, although the jump
// lands at offset 0x12.
Op Rel(uint32_t size, uint64_t value) { return {kUdOpBranch, size, value, 0, 0}; }

struct Case {
  const char* text;
  const char* bytes;
  // The first byte after any legacy prefixes. For 66 B8 34 12 it is 0xB8, and for two-byte opcodes
  // such as 0F B6 it is the 0x0F escape.
  uint8_t opcode;
  uint32_t length;
  uint32_t mnemonic;
  std::array<Op, 3> ops;
};

// One instruction per case; every field of the record is checked, and every
// byte that the case does not name must be 0.
const Case kCases[] = {
    // mov: the shapes of the loads, stores and stack slots.
    {"mov [ebp+8], eax", "89 45 08", 0x89, 3, kUdMov, {Mem(32, 0x08, kEbp), Reg(kEax, 32)}},
    {"mov [ebp-8], eax: disp8 keeps its byte", "89 45 F8", 0x89, 3, kUdMov,
     {Mem(32, 0xF8, kEbp), Reg(kEax, 32)}},
    {"mov [ebp-0x100], ecx: disp32", "89 8D 00 FF FF FF", 0x89, 6, kUdMov,
     {Mem(32, 0xFFFFFF00, kEbp), Reg(kEcx, 32)}},
    {"mov eax, [ebp+8]", "8B 45 08", 0x8B, 3, kUdMov, {Reg(kEax, 32), Mem(32, 0x08, kEbp)}},
    {"mov eax, imm32", "B8 78 56 34 12", 0xB8, 5, kUdMov, {Reg(kEax, 32), Imm(32, 0x12345678)}},
    {"mov esi, imm32", "BE 00 10 40 00", 0xBE, 5, kUdMov, {Reg(kEsi, 32), Imm(32, 0x401000)}},
    {"mov eax, [moffs32]", "A1 00 20 40 00", 0xA1, 5, kUdMov,
     {Reg(kEax, 32), Mem(32, 0x402000, 0)}},
    {"mov ecx, [disp32]", "8B 0D 00 30 40 00", 0x8B, 6, kUdMov,
     {Reg(kEcx, 32), Mem(32, 0x403000, 0)}},
    {"mov dword [ebp-4], imm32", "C7 45 FC 78 56 34 12", 0xC7, 7, kUdMov,
     {Mem(32, 0xFC, kEbp), Imm(32, 0x12345678)}},
    {"mov dword [disp32], imm32", "C7 05 00 20 40 00 78 56 34 12", 0xC7, 10, kUdMov,
     {Mem(32, 0x402000, 0), Imm(32, 0x12345678)}},
    {"mov ecx, [esi]", "8B 0E", 0x8B, 2, kUdMov, {Reg(kEcx, 32), Mem(32, 0, kEsi)}},
    {"mov [eax], ecx", "89 08", 0x89, 2, kUdMov, {Mem(32, 0, kEax), Reg(kEcx, 32)}},
    {"mov al, [ebx+esi]", "8A 04 33", 0x8A, 3, kUdMov, {Reg(kAl, 8), Mem(8, 0, kEbx, kEsi)}},
    {"mov eax, ds", "8C D8", 0x8C, 2, kUdMov, {Reg(kEax, 32), Reg(kDs, 16)}},
    {"mov ax, imm16: operand-size prefix", "66 B8 34 12", 0xB8, 4, kUdMov,
     {Reg(kAx, 16), Imm(16, 0x1234)}},
    {"mov eax, fs:[0]: segment prefix", "64 A1 00 00 00 00", 0xA1, 6, kUdMov,
     {Reg(kEax, 32), Mem(32, 0, 0)}},
    {"movzx eax, byte [ecx]", "0F B6 01", 0x0F, 3, kUdMovzx, {Reg(kEax, 32), Mem(8, 0, kEcx)}},
    // lea
    {"lea eax, [disp32]", "8D 05 00 10 40 00", 0x8D, 6, kUdLea,
     {Reg(kEax, 32), Mem(32, 0x401000, 0)}},
    {"lea eax, [ebx+ecx*4+0x1000]", "8D 84 8B 00 10 00 00", 0x8D, 7, kUdLea,
     {Reg(kEax, 32), Mem(32, 0x1000, kEbx, kEcx)}},
    {"lea esp, [esp+4]: sib base esp", "8D 64 24 04", 0x8D, 4, kUdLea,
     {Reg(kEsp, 32), Mem(32, 0x04, kEsp)}},
    // call, jmp, jcc, ret
    {"call rel32", "E8 FC FF FF FF", 0xE8, 5, kUdCall, {Rel(32, 0xFFFFFFFC)}},
    {"call eax", "FF D0", 0xFF, 2, kUdCall, {Reg(kEax, 32)}},
    {"call [ebx+4]", "FF 53 04", 0xFF, 3, kUdCall, {Mem(32, 0x04, kEbx)}},
    {"call far seg:off", "9A 78 56 34 12 CD AB", 0x9A, 7, kUdCall,
     {{kUdOpPointer, 48, 0x12345678'0000ABCDull, 0, 0}}},
    {"jmp rel8", "EB 10", 0xEB, 2, kUdJmp, {Rel(8, 0x10)}},
    {"jmp rel32", "E9 00 01 00 00", 0xE9, 5, kUdJmp, {Rel(32, 0x100)}},
    {"jnz rel8 backwards: byte only", "75 FE", 0x75, 2, kUdJnz, {Rel(8, 0xFE)}},
    {"jnz rel32", "0F 85 10 00 00 00", 0x0F, 6, kUdJnz, {Rel(32, 0x10)}},
    {"ret", "C3", 0xC3, 1, kUdRet, {}},
    {"ret imm16", "C2 08 00", 0xC2, 3, kUdRet, {Imm(16, 8)}},
    {"retf", "CB", 0xCB, 1, kUdRetf, {}},
    // push, pop
    {"push eax", "50", 0x50, 1, kUdPush, {Reg(kEax, 32)}},
    {"push edi", "57", 0x57, 1, kUdPush, {Reg(kEdi, 32)}},
    {"pop ebp", "5D", 0x5D, 1, kUdPop, {Reg(kEbp, 32)}},
    {"push imm32", "68 00 10 40 00", 0x68, 5, kUdPush, {Imm(32, 0x401000)}},
    {"push imm8: byte only", "6A 80", 0x6A, 2, kUdPush, {Imm(8, 0x80)}},
    // xor, add, sub, cmp, test, inc
    {"xor ecx, imm32", "81 F1 EF BE AD DE", 0x81, 6, kUdXor, {Reg(kEcx, 32), Imm(32, 0xDEADBEEF)}},
    {"xor eax, imm32 short form", "35 EF BE AD DE", 0x35, 5, kUdXor,
     {Reg(kEax, 32), Imm(32, 0xDEADBEEF)}},
    {"xor eax, eax", "31 C0", 0x31, 2, kUdXor, {Reg(kEax, 32), Reg(kEax, 32)}},
    {"add eax, imm32 short form", "05 00 01 00 00", 0x05, 5, kUdAdd,
     {Reg(kEax, 32), Imm(32, 0x100)}},
    {"add ecx, imm32", "81 C1 00 00 01 00", 0x81, 6, kUdAdd, {Reg(kEcx, 32), Imm(32, 0x10000)}},
    {"add eax, [ebp+8]", "03 45 08", 0x03, 3, kUdAdd, {Reg(kEax, 32), Mem(32, 0x08, kEbp)}},
    {"sub esp, imm32", "81 EC 00 01 00 00", 0x81, 6, kUdSub, {Reg(kEsp, 32), Imm(32, 0x100)}},
    {"sub eax, imm8", "83 E8 04", 0x83, 3, kUdSub, {Reg(kEax, 32), Imm(8, 0x04)}},
    {"sub eax, ecx", "29 C8", 0x29, 2, kUdSub, {Reg(kEax, 32), Reg(kEcx, 32)}},
    {"cmp eax, imm8 -1: byte only", "83 F8 FF", 0x83, 3, kUdCmp, {Reg(kEax, 32), Imm(8, 0xFF)}},
    {"cmp byte [esi], 0", "80 3E 00", 0x80, 3, kUdCmp, {Mem(8, 0, kEsi), Imm(8, 0)}},
    {"test eax, eax", "85 C0", 0x85, 2, kUdTest, {Reg(kEax, 32), Reg(kEax, 32)}},
    {"inc eax", "40", 0x40, 1, kUdInc, {Reg(kEax, 32)}},
    {"inc edi", "47", 0x47, 1, kUdInc, {Reg(kEdi, 32)}},
    // imul, idiv, shifts
    {"imul eax, [ebp+8], 3", "6B 45 08 03", 0x6B, 4, kUdImul,
     {Reg(kEax, 32), Mem(32, 0x08, kEbp), Imm(8, 0x03)}},
    {"imul eax, ecx, -3: byte only", "6B C1 FD", 0x6B, 3, kUdImul,
     {Reg(kEax, 32), Reg(kEcx, 32), Imm(8, 0xFD)}},
    {"imul eax, [disp32], 7", "6B 05 00 10 40 00 07", 0x6B, 7, kUdImul,
     {Reg(kEax, 32), Mem(32, 0x401000, 0), Imm(8, 0x07)}},
    {"imul ecx: one operand", "F7 E9", 0xF7, 2, kUdImul, {Reg(kEcx, 32)}},
    {"imul eax, ecx", "0F AF C1", 0x0F, 3, kUdImul, {Reg(kEax, 32), Reg(kEcx, 32)}},
    {"idiv ecx", "F7 F9", 0xF7, 2, kUdIdiv, {Reg(kEcx, 32)}},
    {"sar eax, 5", "C1 F8 05", 0xC1, 3, kUdSar, {Reg(kEax, 32), Imm(8, 0x05)}},
    {"sar edx, 1: constant", "D1 FA", 0xD1, 2, kUdSar,
     {Reg(kEdx, 32), {kUdOpConstant, 8, 1, 0, 0}}},
    {"shl eax, cl", "D3 E0", 0xD3, 2, kUdShl, {Reg(kEax, 32), Reg(kCl, 8)}},
    // operands udis86 does not list, and two immediates
    {"rep stosd: no operands", "F3 AB", 0xAB, 2, kUdStosd, {}},
    {"enter 0x10, 1", "C8 10 00 01", 0xC8, 4, kUdEnter, {Imm(16, 0x10), Imm(8, 0x01)}},
};

// The record offsets the module reads, beside the fields above.
constexpr size_t kOperandBlock[3] = {33, 54, 75};
// Pairs of start and length for the fields before the operands. The gaps they leave, bytes 5 to 7,
// 12 to 15 and 20 to 32, are the ones that must be zero.
constexpr size_t kNamedBytes[][2] = {{0, 4}, {4, 1}, {8, 4}, {16, 4}};

TEST_F(DisasmRecords, EachShapeFillsTheFieldsTheAnalysisReads) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::vector<uint8_t> code = Hex(c.bytes);
    // There is room for a second record, so a decoder that split the instruction in two would
    // return 2 and fail the count, not be hidden by a full array.
    InstructionRecord rec[2];
    // The nonzero fill exposes a field or gap that the decoder leaves unwritten. On zeroed memory,
    // such an omission would pass as a correct 0.
    std::memset(rec, 0xA5, sizeof rec);
    ASSERT_EQ(Lib().Decode(code, rec, 2), 1u);
    const InstructionRecord& r = rec[0];
    // The braces make a copy. gtest takes its arguments by reference, and a reference must not be
    // bound to a misaligned field of a packed record.
    EXPECT_EQ(uint32_t{r.offset}, 0u);
    EXPECT_EQ(r.opcode, c.opcode);
    EXPECT_EQ(uint32_t{r.length}, c.length);
    EXPECT_EQ(uint32_t{r.mnemonic}, c.mnemonic);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("operand " + std::to_string(i + 1));
      EXPECT_EQ(Type(r, i), c.ops[i].type);
      EXPECT_EQ(Size(r, i), c.ops[i].size);
      EXPECT_EQ(Value(r, i), c.ops[i].value);
      EXPECT_EQ(Base(r, i), c.ops[i].base);
      EXPECT_EQ(Index(r, i), c.ops[i].index);
    }
    // Operand 3's value starts at 80: its low byte is the imul immediate.
    EXPECT_EQ(ByteAt(r, 80), static_cast<uint8_t>(c.ops[2].value));
    // Zero-filled: no byte outside the named fields survives from before.
    for (size_t at = 0; at < sizeof r; ++at) {
      // Every byte from 33 on counts as named, because the operand fields were compared above.
      // Only the bytes before the operands are looked up in kNamedBytes.
      bool named = at >= kOperandBlock[0];
      // The end of a range is exclusive: {4, 1} names byte 4 and leaves byte 5 to be checked for
      // zero.
      for (const auto& f : kNamedBytes) named = named || (at >= f[0] && at < f[0] + f[1]);
      if (!named) {
        EXPECT_EQ(ByteAt(r, at), 0) << "byte " << at;
      }
    }
  }
}

// The mnemonic numbering where the two decoders spell an instruction apart,
// and instructions udis86 1.7 does not know (invalid, no operands, but their
// full length so that the walk stays in step).
TEST_F(DisasmRecords, MnemonicsFollowUdis86Names) {
  const struct {
    const char* text;
    const char* bytes;
    uint32_t mnemonic;
    uint32_t length;
  } cases[] = {
      {"jz", "74 05", kUdJz, 2},
      {"jae", "73 05", kUdJae, 2},
      {"ja", "77 05", kUdJa, 2},
      {"jge", "7D 05", kUdJge, 2},
      {"jg", "7F 05", kUdJg, 2},
      {"jecxz", "E3 05", kUdJecxz, 2},
      {"loopnz", "E0 FE", kUdLoopnz, 2},
      {"cmovae", "0F 43 C1", kUdCmovae, 3},
      {"seta", "0F 97 C0", kUdSeta, 3},
      {"xlatb", "D7", kUdXlatb, 1},
      {"wait", "9B", kUdWait, 1},
      {"pushfd", "9C", kUdPushfd, 1},
      {"pushfw", "66 9C", kUdPushfw, 2},
      {"iretd", "CF", kUdIretd, 1},
      {"iretw", "66 CF", kUdIretw, 2},
      {"fclex", "DB E2", kUdFclex, 2},
      {"fincstp", "D9 F7", kUdFncstp, 2},
      {"fldpi", "D9 EB", kUdFldlpi, 2},
      {"pfrcpit1", "0F 0F C1 A6", kUdPfrcpit1, 4},
      {"int 0x80", "CD 80", kUdInt, 2},
      {"int3", "CC", kUdInt3, 1},
      {"nop", "90", kUdNop, 1},
      {"pause", "F3 90", kUdPause, 2},
      {"rep bsf, not tzcnt", "F3 0F BC C0", kUdBsf, 4},
      {"bsr", "0F BD C0", kUdBsr, 3},
      {"hint nop, not endbr32", "F3 0F 1E FB", kUdNop, 4},
      {"pshufb: unknown", "0F 38 00 C1", kUdInvalid, 4},
      {"stac: unknown", "0F 01 CB", kUdInvalid, 3},
      {"vzeroupper: unknown", "C5 F8 77", kUdInvalid, 3},
  };
  // The count of 1 matters as much as the mnemonic: an unknown instruction such as 0F 38 00 C1
  // must stay one record of 4 bytes, not break up into single bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    InstructionRecord r[2];
    ASSERT_EQ(Lib().Decode(Hex(c.bytes), r, 2), 1u);
    EXPECT_EQ(uint32_t{r[0].mnemonic}, c.mnemonic);
    EXPECT_EQ(uint32_t{r[0].length}, c.length);
    // An instruction reported as invalid must show no operands, even where the bytes encode some,
    // as pshufb does.
    if (c.mnemonic == kUdInvalid) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(Type(r[0], i), 0u);
    }
  }
}

struct Expected {
  uint32_t offset;
  uint32_t length;
  uint32_t mnemonic;
  uint8_t opcode;
};

// Decodes the text and compares it record by record with the expected list, which can hold at most
// 16 entries. The helper returns void because the ASSERT macros need it. A wrong count ends only
// this helper, so a test with several walks still runs the others.
void ExpectWalk(const char* bytes, const std::vector<Expected>& want) {
  SCOPED_TRACE(bytes);
  InstructionRecord r[16];
  std::memset(r, 0xA5, sizeof r);
  // The count is checked first because the loop below reads want.size() records, and any that were
  // not written would still hold the fill pattern.
  ASSERT_EQ(Lib().Decode(Hex(bytes), r, 16), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(uint32_t{r[i].offset}, want[i].offset);
    EXPECT_EQ(uint32_t{r[i].length}, want[i].length);
    EXPECT_EQ(uint32_t{r[i].mnemonic}, want[i].mnemonic);
    EXPECT_EQ(r[i].opcode, want[i].opcode);
    if (want[i].mnemonic == kUdInvalid) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(Type(r[i], k), 0u);
    }
  }
}

// Each offset is the sum of the lengths before it: 1, 2, 3 and 5 bytes give 1, 3, 6 and 11.
// Decoding is linear, so the call is recorded and the walk simply goes on with the byte behind it.
TEST_F(DisasmWalk, OffsetsAccumulateOverABuffer) {
  // push ebp; mov ebp, esp; sub esp, 8; call $+5; ret
  ExpectWalk("55 8B EC 83 EC 08 E8 00 00 00 00 C3", {{0, 1, kUdPush, 0x55},
                                                    {1, 2, kUdMov, 0x8B},
                                                    {3, 3, kUdSub, 0x83},
                                                    {6, 5, kUdCall, 0xE8},
                                                    {11, 1, kUdRet, 0xC3}});
}

TEST_F(DisasmWalk, UndecodableBytesTakeOneRecordEachAndDecodingGoesOn) {
  // 0F 04 is no instruction; 04 90 behind it is add al, 0x90.
  ExpectWalk("0F 04 90", {{0, 1, kUdInvalid, 0x0F}, {1, 2, kUdAdd, 0x04}});
  // A lock prefix on nop.
  ExpectWalk("F0 90 C3", {{0, 1, kUdInvalid, 0xF0}, {1, 1, kUdNop, 0x90}, {2, 1, kUdRet, 0xC3}});
  // FF with a second FF as its ModRM byte selects an undefined form, so only the first byte is
  // consumed. The second is then tried on its own and lacks its ModRM byte.
  ExpectWalk("FF FF", {{0, 1, kUdInvalid, 0xFF}, {1, 1, kUdInvalid, 0xFF}});
}

// After a cut-off instruction the walk resumes one byte further on, so leftover operand bytes may
// form instructions of their own. In the second walk two zero bytes decode as an add, and the last
// zero is again incomplete.
TEST_F(DisasmWalk, InstructionCutOffByTheBufferEndIsInvalid) {
  // mov eax, imm32 with one of its four immediate bytes: each byte left is a
  // record of its own.
  ExpectWalk("90 B8 01",
             {{0, 1, kUdNop, 0x90}, {1, 1, kUdInvalid, 0xB8}, {2, 1, kUdInvalid, 0x01}});
  // call rel32 short by one byte, after a complete call.
  ExpectWalk("E8 00 00 00 00 E8 00 00 00",
             {{0, 5, kUdCall, 0xE8}, {5, 1, kUdInvalid, 0xE8}, {6, 2, kUdAdd, 0x00},
              {8, 1, kUdInvalid, 0x00}});
}

TEST_F(DisasmWalk, NeverWritesBeyondCapacity) {
  const std::vector<uint8_t> nops(8, 0x90);
  // The capacities lie below, at and above the eight one-byte instructions, so both limits are
  // met: the array filling up first and the code running out first.
  for (uint32_t capacity : {1u, 3u, 7u, 8u, 9u}) {
    SCOPED_TRACE(capacity);
    // Ten records are one more than the largest capacity, so untouched memory always remains
    // behind the permitted area.
    InstructionRecord r[10];
    std::memset(r, 0xCC, sizeof r);
    const uint32_t want = capacity < 8 ? capacity : 8;
    ASSERT_EQ(Lib().Decode(nops, r, capacity), want);
    // Each nop is one byte long, so the last record's offset equals its index. This shows that the
    // records up to the limit were really filled.
    EXPECT_EQ(uint32_t{r[want - 1].offset}, want - 1);
    // Starts at the first byte after the expected records. With capacity 9 the ninth record is
    // included, so a slot that is allowed but not needed must stay untouched too.
    for (size_t at = want * sizeof(InstructionRecord); at < sizeof r; ++at) {
      ASSERT_EQ(reinterpret_cast<const uint8_t*>(r)[at], 0xCC) << "byte " << at;
    }
  }
}

TEST_F(DisasmWalk, RefusesWhatItCannotDecode) {
  const std::vector<uint8_t> code = Hex("55 8B EC C3");
  InstructionRecord r[4];
  std::memset(r, 0xCC, sizeof r);
  // The entry is called directly because Decode takes pointer and length from a vector and could
  // not pass a null buffer with a length of 4.
  const DisasmEntryFn decode = Lib().entry(1);
  // Only 32-bit decoding is accepted. The widths 16, 64 and 0 return no records, although the code
  // and the array are both usable.
  EXPECT_EQ(decode(code.data(), 4, r, 4, 16, 0), 0u);
  EXPECT_EQ(decode(code.data(), 4, r, 4, 64, 0), 0u);
  EXPECT_EQ(decode(code.data(), 4, r, 4, 0, 0), 0u);
  EXPECT_EQ(decode(nullptr, 4, r, 4, 32, 0), 0u);
  EXPECT_EQ(decode(code.data(), 4, r, 0, 32, 0), 0u);
  EXPECT_EQ(decode(code.data(), 0, r, 4, 32, 0), 0u);
  EXPECT_EQ(decode(code.data(), 4, nullptr, 4, 32, 0), 0u);
  // The other four entry points exist and decode nothing.
  for (size_t i : {0u, 2u, 3u, 4u}) {
    SCOPED_TRACE(Disasm::kNames[i]);
    // The arguments are ones that the decoding entry accepts, so the 0 comes from the entry point
    // itself and not from a bad parameter.
    EXPECT_EQ(Lib().entry(i)(code.data(), 4, r, 4, 32, 0), 0u);
  }
  // Checked once after all the calls: a refusal must not clear or partly fill the caller's
  // records.
  for (size_t at = 0; at < sizeof r; ++at) {
    ASSERT_EQ(reinterpret_cast<const uint8_t*>(r)[at], 0xCC) << "byte " << at;
  }
}

// The prefixes are lock, the two repeat forms, the six segment overrides, and the operand-size and
// address-size overrides. There is no REX range, because in 32-bit code 0x40 to 0x4F are inc and
// dec.
bool IsLegacyPrefix(uint8_t b) {
  for (uint8_t p : {0xF0, 0xF2, 0xF3, 0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65, 0x66, 0x67}) {
    if (b == p) return true;
  }
  return false;
}

// Over arbitrary bytes: the records tile the buffer, their codes are in
// range, an encoded value never carries bits beyond its width, and a smaller
// capacity yields a prefix of the same records.
TEST_F(DisasmWalk, ArbitraryBytesKeepTheRecordInvariants) {
  std::mt19937 rng(20261222);
  // The distribution draws int because the standard does not allow it to be instantiated for
  // uint8_t.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> code(200);
    for (uint8_t& b : code) b = static_cast<uint8_t>(byte(rng));
    // A record covers at least one byte, so 200 bytes give at most 200 records. With 201 slots the
    // walk ends at the end of the code, never at the capacity.
    std::vector<InstructionRecord> r(code.size() + 1);
    const uint32_t n = Lib().Decode(code, r.data(), static_cast<uint32_t>(r.size()));
    ASSERT_GT(n, 0u);
    // The offset at which the next record must start. Equality with it rules out gaps and overlaps
    // alike.
    uint32_t next = 0;
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(uint32_t{r[i].offset}, next) << "record " << i;
      ASSERT_GE(uint32_t{r[i].length}, 1u);
      // 15 bytes is the architectural limit for one x86 instruction, prefixes included.
      ASSERT_LE(uint32_t{r[i].length}, 15u);
      // The opcode byte follows the record's legacy prefixes (an undecodable
      // byte is a record of one byte, its own opcode).
      uint32_t at = next;
      while (at < next + r[i].length - 1 && IsLegacyPrefix(code[at])) ++at;
      // The scan stops at the record's last byte at the latest, so a lone F0 is its own opcode.
      // For 66 B8 34 12 it skips one prefix and expects 0xB8.
      ASSERT_EQ(r[i].opcode, code[at]) << "record " << i;
      next += r[i].length;
      // kUdInvalid is the highest code a record may carry, so this one comparison bounds the
      // mnemonic.
      ASSERT_LE(uint32_t{r[i].mnemonic}, kUdInvalid);
      bool ended = false;
      for (int k = 0; k < 3; ++k) {
        const uint32_t type = Type(r[i], k);
        if (type == 0) {
          ended = true;
          // Or-ing the fields gives 0 only if each of them is 0, so an empty operand cannot carry
          // stale data.
          ASSERT_EQ(Value(r[i], k) | Base(r[i], k) | Index(r[i], k) | Size(r[i], k), 0u);
          continue;
        }
        // Operands fill the slots from the front, so a reader may stop at the first one whose type
        // is 0.
        ASSERT_FALSE(ended) << "operand after an empty one, record " << i;
        ASSERT_NE(uint32_t{r[i].mnemonic}, kUdInvalid);
        ASSERT_GE(type, kUdOpRegister);
        ASSERT_LE(type, kUdOpConstant);
        ASSERT_LE(Base(r[i], k), 139u);
        ASSERT_LE(Index(r[i], k), 139u);
        // Memory and far-pointer operands are left out because their size does not describe the
        // width of the value: a byte access can have a 32-bit displacement, and a pointer of size
        // 48 uses bits above that.
        if (type == kUdOpImmediate || type == kUdOpBranch) {
          const uint32_t size = Size(r[i], k);
          ASSERT_TRUE(size == 8 || size == 16 || size == 32) << size;
          // The value is 64 bits wide, so a shift by 32 is well defined. An 8-bit 0xFF shifts to
          // 0, whereas a sign-extended 0xFFFFFFFF would leave 0xFFFFFF and fail.
          ASSERT_EQ(Value(r[i], k) >> size, 0u) << "record " << i << " operand " << k;
        }
      }
    }
    // Together with the offset check this proves that the records cover the whole buffer, with no
    // undecoded tail.
    ASSERT_EQ(next, code.size());
    // With at most 15 bytes per record, 200 bytes give at least 14 records, so the half is at
    // least 7 and the shorter run always has something to compare.
    const uint32_t part = n / 2;
    std::vector<InstructionRecord> head(part + 1);
    ASSERT_EQ(Lib().Decode(code, head.data(), part), part);
    // Whole records are compared, including bytes outside the named fields, so a record must not
    // depend on the capacity or on what follows it.
    EXPECT_EQ(std::memcmp(head.data(), r.data(), part * sizeof(InstructionRecord)), 0);
  }
}

}  // namespace

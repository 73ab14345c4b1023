// The restore-routine emulator, one instruction form per row: each row is a
// short nasm routine that ends on the pair of moves that stores the count
// (STOP reg), decoded by DisasmLib and run over a small PE whose data the
// file operands read (encrypted with the key). The expected count is what
// the routine's own rules give; a wrong rule (a sign-extended byte, an
// arithmetic shift, a signed division, a stack lowered by bytes) lands
// elsewhere or outside 256 to 512. Then the routines the synthetic infector
// writes, and the bounds of the record and code buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/clean/clean_fixture.h"

namespace vxtest {
namespace {

constexpr uint32_t kKey = 0x5A17C3E9;
// The doublewords the file operands read, at F0, F1, F2 of the data.
constexpr uint32_t kData[] = {300, 2, 0x100};

// A PE whose second section holds kData encrypted; its RVA.
struct DataFile {
  Bytes bytes;
  uint32_t dataRva = 0;
};
DataFile MakeDataFile() {
  PeBuilder b;
  Bytes data(0x200, 0);
  for (size_t i = 0; i < std::size(kData); ++i) {
    const uint32_t v = kData[i] ^ kKey;
    for (int k = 0; k < 4; ++k) data[4 * i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  SectionDef& s = b.AddSection(".data", data);
  DataFile f;
  f.bytes = b.Build();
  f.dataRva = s.outVirtualAddress;
  return f;
}

// Assembles a routine body written in the test, behind a prelude that
// defines STOP and followed by 32 nops (the walk leaves the last 16 records).
Bytes AssembleRoutine(const std::string& body, const AsmDefines& defines) {
  char path[] = "/tmp/vx-routine-XXXXXX.asm";
  const int fd = mkstemps(path, 4);
  if (fd < 0) throw std::runtime_error("no temporary file");
  close(fd);
  {
    std::ofstream out(path);
    out << "BITS 32\n"
           "%macro STOP 1\n"
           "        mov [ebp - 4], %1        ; 89 /r, mod 1\n"
           "        mov [ebp - 0x110], %1    ; 89 /r, mod 2: six bytes\n"
           "%endmacro\n"
        << body << "\ntimes 32 nop\n";
  }
  Bytes code = Assemble(path, defines);
  std::remove(path);
  return code;
}

struct Routine {
  Bytes code;
  std::vector<InstructionRecord> records;
};
Routine Decode(Bytes code) {
  Routine r;
  r.code = std::move(code);
  r.records.resize(r.code.size());
  r.records.resize(DisasmDecode(r.code.data(), static_cast<uint32_t>(r.code.size()),
                                r.records.data(), static_cast<uint32_t>(r.records.size())));
  return r;
}

struct Params {
  uint32_t bias = 0, dataRva = 0, dataVa = 0;
};

// The emulator over a routine; 0 when it fails, else the count.
uint32_t Emulate(const Routine& r, const Params& p, const DataFile& file, uint32_t codeLength) {
  MemoryFile f(file.bytes);
  uint32_t count = 0;
  const int32_t ok = EmulateRestoreRoutine(
      f.handle(), f.object(), static_cast<uint32_t>(file.bytes.size()), r.records.data(),
      static_cast<uint32_t>(r.records.size()), r.code.data(), codeLength, p.dataRva, p.dataVa,
      p.bias, kKey, &count);
  return ok ? count : 0;
}

struct FormCase {
  const char* name;
  std::string body;
  uint32_t expected;  // 0: the emulation fails
  Params params = {};
};

std::string Repeat(const std::string& line, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += line + "\n";
  return s;
}

const std::string kFrame = "push ebp\nmov ebp, esp\n";

const FormCase kForms[] = {
    // The count and the pair that stores it.
    {"mov r, imm32 to the stop pair", "mov ecx, 300\nSTOP ecx", 300},
    {"255 is too few", "mov ecx, 255\nSTOP ecx", 0},
    {"256 is enough", "mov ecx, 256\nSTOP ecx", 256},
    {"512 is the most", "mov ecx, 512\nSTOP ecx", 512},
    {"513 is too many", "mov ecx, 513\nSTOP ecx", 0},
    {"no stop pair", "mov ecx, 300", 0},
    {"a byte store (88) is not the pair", "mov ecx, 300\nmov [ebp-4], cl\nmov [ebp-0x110], cl", 0},
    {"the second move of three bytes", "mov ecx, 300\nmov [ebp-4], ecx\nmov [ebp-8], ecx", 0},
    {"the second move of another register",
     "mov ecx, 300\nmov [ebp-4], ecx\nmov [ebp-0x110], edx", 0},
    // Registers and the stack.
    {"mov r/m, r (89, mod 3)", "mov eax, 301\nmov ecx, eax\nSTOP ecx", 301},
    {"mov r, r/m (8B, mod 3) is passed over",
     "mov ecx, 302\nmov eax, 301\ndb 0x8B, 0xC8 ; mov ecx, eax\nSTOP ecx", 302},
    {"push and pop", "mov eax, 303\npush eax\npop ecx\nSTOP ecx", 303},
    {"push imm32 is relocated by the bias", "push dword 200\npop ecx\nSTOP ecx", 200 + 0x40,
     {.bias = 0x40}},
    {"a pop above the stack is lost", "mov ecx, 310\npop ecx\nSTOP ecx", 310},
    {"[ebp+d8] through the frame",
     kFrame + "mov eax, 304\nmov [ebp-8], eax\nmov ecx, [ebp-8]\nSTOP ecx", 304},
    {"[ebp+d32] through the frame",
     kFrame + "mov eax, 305\nmov [ebp-0x100], eax\nmov ecx, [ebp-0x100]\nSTOP ecx", 305},
    {"mov dword [ebp+d8], imm32 (C7)",
     kFrame + "mov dword [ebp-12], 306\nmov ecx, [ebp-12]\nSTOP ecx", 306},
    {"sub esp, 0x20 lowers the stack by 8 slots",
     kFrame + "sub esp, strict dword 0x20\nmov eax, 307\npush eax\nmov ecx, [ebp-0x24]\nSTOP ecx",
     307},
    {"a negative slot is ignored", "mov ecx, 308\nmov eax, 1\nmov [ebp-8], eax\nmov ecx, [ebp-8]\n"
                                   "STOP ecx", 308},
    {"a displacement of -3 truncates toward zero, to [ebp+0]'s slot",
     kFrame + "mov eax, 318\nmov [ebp-3], eax\nmov ecx, [ebp+0]\nSTOP ecx", 318},
    {"and -0x103 (mod 2) to -0x100's slot",
     kFrame + "mov eax, 319\nmov [ebp-0x103], eax\nmov ecx, [ebp-0x100]\nSTOP ecx", 319},
    // Without a push the frame is slot 1279, above the usable ones.
    {"slot 1279 is out of range",
     "mov ecx, 320\nmov ebp, esp\nmov eax, 321\nmov [ebp+0], eax\nmov ecx, [ebp+0]\nSTOP ecx",
     320},
    {"slot 1278 is in range",
     "mov ecx, 320\nmov ebp, esp\nmov eax, 321\nmov [ebp-4], eax\nmov ecx, [ebp-4]\nSTOP ecx",
     321},
    // -4 / 4 taken unsigned drops the stack far below slot 0, so the pop is lost.
    {"sub esp, imm32 divides unsigned",
     "mov ecx, 322\nmov eax, 323\npush eax\npush eax\nsub esp, strict dword -4\npop ecx\n"
     "STOP ecx",
     322},
    {"mov dword [ebp+d32], imm32 (C7, mod 2) is passed over",
     kFrame + "mov ecx, 324\nmov [ebp-0x100], ecx\nmov dword [ebp-0x100], 325\n"
              "mov ecx, [ebp-0x100]\nSTOP ecx",
     324},
    {"add r, [ebp+d32] (03, mod 2) is passed over",
     kFrame + "mov eax, 16\nmov [ebp-0x100], eax\nmov ecx, 326\nadd ecx, [ebp-0x100]\nSTOP ecx",
     326},
    // 1279 pushes fill slots 1278 to 0; the two after them are lost, so the
    // two pops that take them back find nothing and the third finds slot 0.
    {"pushes beyond the stack are lost",
     "mov ecx, 400\nmov eax, 309\n" + Repeat("push eax", 1279) + "mov eax, 7\npush eax\npush eax\n" +
         Repeat("pop ecx", 2) + "STOP ecx",
     400},
    {"and the pop after them finds slot 0",
     "mov ecx, 400\nmov eax, 309\n" + Repeat("push eax", 1279) + "mov eax, 7\npush eax\npush eax\n" +
         Repeat("pop ecx", 3) + "STOP ecx",
     309},
    // File operands.
    {"mov eax, [disp32] (A1), decrypted", "mov eax, [F0]\nSTOP eax", 300},
    {"mov r, [disp32] (8B)", "mov ecx, [F0]\nSTOP ecx", 300},
    {"the bias and DataRva - DataVa move the address", "mov ecx, [F0]\nSTOP ecx", 300,
     {.bias = 0x12345678, .dataRva = 0x3000, .dataVa = 0x00403000}},
    {"a read that maps nowhere fails at once", "mov eax, [0x7FFF0000]\nmov ecx, 300\nSTOP ecx", 0},
    {"31 reads", Repeat("mov eax, [F0]", 31) + "STOP eax", 300},
    {"a 32nd read ends the walk", Repeat("mov eax, [F0]", 32) + "STOP eax", 0},
    // Arithmetic.
    {"imul r32 (F7 /5): edx of the unsigned product",
     "mov eax, 0x80000000\nmov ecx, 0x200\nimul ecx\nSTOP edx", 256},
    {"imul r32: eax", "mov eax, 16\nmov ecx, 20\nimul ecx\nSTOP eax", 320},
    {"imul r, [ebp+d8], imm8 (6B) with the byte unsigned",
     kFrame + "mov eax, 2\nmov [ebp-8], eax\nimul ecx, [ebp-8], byte -1\nSTOP ecx", 510},
    {"imul r, [disp32], imm8", "imul ecx, [F1], byte 0x80\nSTOP ecx", 256},
    {"imul r, [ebp+d32], imm8 is passed over",
     kFrame + "mov eax, 2\nmov [ebp-0x100], eax\nmov ecx, 311\nimul ecx, [ebp-0x100], byte 0x7F\n"
              "STOP ecx",
     311},
    {"sar shifts zeros in", "mov eax, 0x80000000\nsar eax, 22\nSTOP eax", 512},
    {"sar by 31", "mov eax, 0x80000000\nsar eax, 31\nmov ecx, 301\nsub ecx, eax\nSTOP ecx", 300},
    {"sar by 32 shifts by 0", "mov eax, 312\nsar eax, 32\nSTOP eax", 312},
    {"sub r, imm8 (83) with the byte unsigned", "mov eax, 555\nsub eax, byte -1\nSTOP eax", 300},
    {"sub r, imm32 (81 /5)", "mov ecx, 1000\nsub ecx, strict dword 600\nSTOP ecx", 400},
    {"sub r, r (29)", "mov ecx, 1000\nmov eax, 600\nsub ecx, eax\nSTOP ecx", 400},
    {"idiv reads a negative dividend unsigned",
     "mov eax, 0xFFFFFE00\nmov ecx, 0x800000\nidiv ecx\nSTOP eax", 511},
    {"idiv leaves the remainder in edx", "mov eax, 1000\nmov ecx, 700\nidiv ecx\nSTOP edx", 300},
    {"idiv by 0 is skipped", "mov eax, 313\nidiv ecx\nSTOP eax", 313},
    {"add r, imm32 (81 /0)", "mov ecx, 100\nadd ecx, strict dword 214\nSTOP ecx", 314},
    {"add eax, imm32 (05)", "mov eax, 100\nadd eax, strict dword 215\nSTOP eax", 315},
    {"add r, [ebp+d8] (03)",
     kFrame + "mov eax, 16\nmov [ebp-8], eax\nmov ecx, 300\nadd ecx, [ebp-8]\nSTOP ecx", 316},
    {"add r, [disp32] (03)", "mov ecx, 298\nadd ecx, [F1]\nSTOP ecx", 300},
    {"inc r32", "mov ecx, 316\ninc ecx\nSTOP ecx", 317},
    {"sums wrap modulo 2^32", "mov ecx, 0xFFFFFFFF\nadd ecx, strict dword 301\nSTOP ecx", 300},
};

class RestoreEmulator : public DisasmTest {
 protected:
  void SetUp() override {
    DisasmTest::SetUp();
    file_ = MakeDataFile();
  }
  // F0 to F2: the displacements that read kData through the file-operand rule.
  AsmDefines Defines(const Params& p) const {
    AsmDefines d;
    for (uint32_t i = 0; i < std::size(kData); ++i) {
      const uint32_t disp = file_.dataRva + 4 * i - p.bias - p.dataRva + p.dataVa;
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", disp);
      d.push_back({"F" + std::to_string(i), text});
    }
    return d;
  }
  uint32_t RunCase(const FormCase& c) {
    const Routine r = Decode(AssembleRoutine(c.body, Defines(c.params)));
    return Emulate(r, c.params, file_, static_cast<uint32_t>(r.code.size()));
  }
  DataFile file_;
};

TEST_F(RestoreEmulator, EachInstructionFormAtItsBounds) {
  for (const FormCase& c : kForms) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunCase(c), c.expected);
  }
}

// The emulator decodes ModRM itself from the code: a stop pair whose first
// move's ModRM byte says mod 2 is refused even though the records agree on
// everything else, and the ModRM byte of a record at the end of the code is
// not read past it.
TEST_F(RestoreEmulator, ReadsModrmFromTheCodeAndOnlyInsideIt) {
  Routine r = Decode(AssembleRoutine("mov ecx, 300\nSTOP ecx", Defines({})));
  ASSERT_EQ(Emulate(r, {}, file_, static_cast<uint32_t>(r.code.size())), 300u);
  const InstructionRecord& first = r.records[1];
  ASSERT_EQ(first.opcode, 0x89);

  Routine mod2 = r;
  mod2.code[first.offset + 1] = static_cast<uint8_t>((mod2.code[first.offset + 1] & 0x3F) | 0x80);
  EXPECT_EQ(Emulate(mod2, {}, file_, static_cast<uint32_t>(mod2.code.size())), 0u);

  // The code cut right behind the pair's opcode byte, in a buffer of exactly
  // that size (a read past it is a sanitizer failure).
  const uint32_t cut = first.offset + 1;
  Routine shortCode = r;
  shortCode.code.assign(r.code.begin(), r.code.begin() + cut);
  shortCode.code.shrink_to_fit();
  EXPECT_EQ(Emulate(shortCode, {}, file_, cut), 0u);
}

TEST_F(RestoreEmulator, SixteenRecordsOrFewerRunNothing) {
  const Routine r = Decode(AssembleRoutine("mov ecx, 300\nSTOP ecx", Defines({})));
  MemoryFile f(file_.bytes);
  uint32_t count = 7;
  for (uint32_t n : {0u, 1u, 16u}) {
    EXPECT_EQ(EmulateRestoreRoutine(f.handle(), f.object(), static_cast<uint32_t>(f.size()),
                                    r.records.data(), n, r.code.data(),
                                    static_cast<uint32_t>(r.code.size()), 0, 0, 0, kKey, &count),
              0)
        << n;
  }
  EXPECT_EQ(count, 7u);
}

// The routines of the synthetic infector, run as the repair runs them.
TEST_F(RestoreEmulator, InfectorRoutinesYieldTheirCounts) {
  struct Case {
    const char* name;
    InfectorModel model;
    uint32_t expected;
  };
  const auto model = [](uint32_t moved, uint32_t reads, std::optional<uint32_t> count = {}) {
    InfectorModel m;
    m.movedCount = moved;
    m.fileReads = reads;
    m.routineCount = count;
    m.seed = moved + reads;
    return m;
  };
  const Case cases[] = {
      {"one read", model(0x140, 1), 0x140},
      {"257 bytes", model(257, 2), 257},
      {"512 bytes", model(512, 3), 512},
      {"a routine that yields 256", model(300, 2, 256), 256},
      {"one that yields 255", model(300, 2, 255), 0},
      {"one that yields 513", model(300, 2, 513), 0},
      {"31 reads", model(0x140, 31), 0x140},
      {"32 reads", model(0x140, 32), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Infection in = Infect(SmallHost(), c.model);
    uint32_t count = 0;
    const int32_t ok = EmulateInfection(in, &count);
    EXPECT_EQ(ok ? count : 0, c.expected);
  }
}

}  // namespace
}  // namespace vxtest

// Record 7378 over files whose code is real x86 assembled at test time
// (encoded_block/*.asm): the start-up shapes and call patterns that lead to
// the main routine, the constants and the block behind it, the decoded
// block's call and decoder loops, the reads at the ends of the entry bytes
// and of the jump target's block, and the real corpus as negative control.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "frame/disasm.h"
#include "frame/module_state.h"
#include "records/checks.h"
#include "records/decoded_block.h"
#include "records/main_routine.h"
#include "tests/pemodel/model_fixture.h"
#include "tests/records/encoded_block/fixture.h"
#include "tests/support/corpus.h"
#include "tests/support/installed.h"

namespace {

using vxtest::Bytes;
using vxtest::EncodedBlockFile;

// The check decodes through the DisasmLib that the module loads; here the
// stand-in is loaded the same way and its entry published.
class DisasmLibLoaded : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* dir = std::getenv("VX_MODULE_DIR");
    const std::string path = std::string(dir ? dir : ".") + "/libzivirara.so";
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto entry = reinterpret_cast<DisasmEntryFn>(dlsym(handle_, "GetOffsetsFromBufferExUdi"));
    ASSERT_NE(entry, nullptr);
    PublishDisasmEntry(entry);
  }
  void TearDown() override {
    PublishDisasmEntry(nullptr);
    if (handle_) dlclose(handle_);
  }

 private:
  void* handle_ = nullptr;
};
const auto* const kDisasm = ::testing::AddGlobalTestEnvironment(new DisasmLibLoaded);

int32_t Check(vxtest::Model& m) {
  return EncodedBlockCheck(0, m.file.object(), m.file.handle(),
                           static_cast<uint32_t>(m.file.size()), 0, 0, 0, m.get(), 0, 7378, 0,
                           nullptr, 0, 0, 0, 0, 0);
}

struct MainFound {
  int32_t result = 0;
  uint32_t rva = 0;
  int32_t offset = -1;
};
MainFound FindMain(vxtest::Model& m) {
  MainFound f;
  f.result = FindMainRoutine(m.get(), m.file.object(), m.file.handle(), m.file.size(), &f.rva,
                             &f.offset);
  return f;
}

// Where main (the first byte of the code section) lies.
struct Built {
  Bytes file;
  uint32_t mainRva = 0;
  int32_t mainOffset = 0;
};
Built BuildFile(const EncodedBlockFile& layout) {
  vxtest::PeBuilder b;
  Built built;
  built.file = layout.Build(&b);
  built.mainRva = b.Section(0).Rva(0);
  built.mainOffset = static_cast<int32_t>(b.Section(0).FileOffset(0));
  return built;
}

// ---- Start-up shapes and the calls to the main routine ----

// A pattern counts only where it and its rel32 lie within the bytes searched:
// the entry bytes when the file ends behind them (endAfterEntry), the
// 1024-byte block at the jump target of shape 3. A file cut behind its entry
// bytes has lost its data section, so the whole check refuses it even where
// the main routine is found.
struct StartupCase {
  const char* label;
  int shape, call;
  uint32_t callAt;
  int mark;  // shape 3 only
  int32_t found;
  std::optional<uint32_t> endAfterEntry = {};
};

const StartupCase kStartupCases[] = {
    // shape 1, both forms, each call pattern; the search starts at 32
    {"frame setup, k 16 at 32", 1, 11, 32, 0, 1},
    {"frame setup without push ebp, k 16 at 32", 11, 11, 32, 0, 1},
    {"frame setup without push ebp, k 16 at 31", 11, 11, 31, 0, 0},
    {"frame setup, k 17", 1, 12, 40, 0, 1},
    {"frame setup, k 18", 1, 13, 40, 0, 1},
    {"frame setup, k 19", 1, 14, 40, 0, 1},
    {"k 19 (shape 1), rel32 ends the entry bytes", 1, 14, 40, 0, 1, 40 + 19},
    {"k 19 (shape 1), rel32 one byte short", 1, 14, 40, 0, 0, 40 + 18},
    {"frame setup cut to 29 entry bytes", 1, 11, 40, 0, 0, 29},
    // shape 2, three forms, each call pattern; the search starts at 50
    {"stack frame 0x60, k 14 at 50", 20, 21, 50, 0, 1},
    {"stack frame 0x60, k 14 at 49", 20, 21, 49, 0, 0},
    {"stack frame 0x18, k 12", 21, 22, 60, 0, 1},
    {"stack frame 0x60, k 19 (main behind)", 20, 23, 60, 0, 1},
    {"short stack form, k 28", 22, 24, 60, 0, 1},
    {"short stack form, k 12", 22, 22, 60, 0, 1},
    {"k 28, rel32 ends the entry bytes", 22, 24, 60, 0, 1, 60 + 28},
    {"k 28, rel32 one byte short", 22, 24, 60, 0, 0, 60 + 27},
    {"k 28, rel32 missing", 22, 24, 60, 0, 0, 60 + 24},
    // a call pattern of another shape is not looked for
    {"frame setup with a stack-shape call", 1, 21, 40, 0, 0},
    // shape 3: each mark of the jump target, the call patterns from 20
    {"call then jump, 6A 60 at 0, k 17 at 20", 3, 31, 20, 1, 1},
    {"call then jump, k 17 at 19", 3, 31, 19, 1, 0},
    {"call then jump, 68 at 2", 3, 31, 24, 2, 1},
    {"call then jump, 40 at 5", 3, 31, 24, 3, 1},
    {"call then jump, E8 at 7", 3, 31, 24, 4, 1},
    {"call then jump, 0x65830000 at 10", 3, 31, 24, 5, 1},
    {"call then jump, 0x458D00FC at 14", 3, 31, 24, 6, 1},
    {"call then jump, 0x5090 at 18", 3, 31, 24, 7, 1},
    {"call then jump, FF at 20", 3, 31, 24, 8, 1},
    {"call then jump without a mark", 3, 31, 24, 0, 0},
    {"call then jump, push esi, k 17", 3, 32, 24, 1, 1},
    {"call then jump, pop eax, k 17", 3, 33, 24, 1, 1},
    {"call then jump, 59 11, k 17", 3, 34, 24, 1, 1},
    {"call then jump, push 0x400000, k 16", 3, 35, 24, 1, 1},
    {"call then jump, push 0x1000000, k 16", 3, 36, 24, 1, 1},
    {"call then jump, push 0x13000000, k 16", 3, 37, 24, 1, 1},
    {"call then jump, 46 lacks the bit 0x10", 3, 39, 24, 1, 0},
    {"k 17 at 1007 ends the jump target's block", 3, 31, 1007, 1, 1},
    {"k 17 at 1011 reaches 4 bytes past it", 3, 31, 1011, 1, 0},
    {"k 16 at 1008 ends the block", 3, 35, 1008, 1, 1},
    {"k 16 at 1009 reaches 1 byte past it", 3, 35, 1009, 1, 0},
    // six jumps in a row before a start-up code that would match
    {"six jumps before the frame setup", 9, 11, 70, 0, 0},
};

TEST(EncodedBlockStartup, ShapesAndCallPatternsLeadToTheMainRoutine) {
  for (const StartupCase& c : kStartupCases) {
    SCOPED_TRACE(c.label);
    EncodedBlockFile layout;
    layout.shape = c.shape;
    layout.call = c.call;
    layout.callAt = c.callAt;
    layout.mark = c.mark;
    layout.endAfterEntry = c.endAfterEntry;
    const Built built = BuildFile(layout);
    vxtest::Model m(Bytes(built.file));
    const MainFound f = FindMain(m);
    EXPECT_EQ(f.result, c.found);
    if (c.found && f.result) {
      EXPECT_EQ(f.rva, built.mainRva);
      EXPECT_EQ(f.offset, built.mainOffset);
    }
    // The whole check follows the same path to the same block.
    EXPECT_EQ(Check(m), c.endAfterEntry ? 0 : c.found);
  }
}

TEST(EncodedBlockStartup, TheMainRoutinesJumpIsFollowedOnce) {
  EncodedBlockFile layout;
  layout.viaJump = true;
  const Built built = BuildFile(layout);
  vxtest::Model m(Bytes(built.file));
  const MainFound f = FindMain(m);
  ASSERT_EQ(f.result, 1);
  EXPECT_EQ(f.rva, built.mainRva);
  EXPECT_EQ(Check(m), 1);
  // Without the RVA output only the offset is written.
  int32_t offset = -1;
  EXPECT_EQ(FindMainRoutine(m.get(), m.file.object(), m.file.handle(), m.file.size(), nullptr,
                            &offset), 1);
  EXPECT_EQ(offset, built.mainOffset);
  uint32_t rva = 0;
  EXPECT_EQ(FindMainRoutine(m.get(), m.file.object(), m.file.handle(), m.file.size(), &rva,
                            nullptr), 0);
}

// ---- From the main routine to the block ----

struct BlockCase {
  const char* label;
  uint32_t f1, f2;
  bool throughPusher, retFirst;
  std::optional<uint32_t> mainTarget;
  std::optional<uint32_t> encodeF2;
  int32_t expected;
  bool callFirst = false;
  bool keyedInline = false;
};

constexpr uint32_t kOutsideTheFile = EncodedBlockFile::kImageBase + 0x900000;

const BlockCase kBlockCases[] = {
    {"stored block", 0x123456, 0x9ABCDEF0, false, false, {}, {}, 1},
    {"first constant 0x10000", 0x10000, 0x9ABCDEF0, false, false, {}, {}, 1},
    {"first constant 0xFFFF", 0xFFFF, 0x9ABCDEF0, false, false, {}, {}, 0},
    {"first constant 0xFFFFFE", 0xFFFFFE, 0x9ABCDEF0, false, false, {}, {}, 1},
    {"first constant 0xFFFFFF", 0xFFFFFF, 0x9ABCDEF0, false, false, {}, {}, 0},
    {"second constant 0x1000000", 0x123456, 0x1000000, false, false, {}, {}, 1},
    {"second constant 0xFFFFFF", 0x123456, 0xFFFFFF, false, false, {}, {}, 0},
    {"block encoded with another product", 0x123456, 0x9ABCDEF0, false, false, {}, 0x9ABCDEF1,
     0},
    {"stored address holds 0: the pushed block", 0x123456, 0x9ABCDEF0, true, false, {}, {}, 1},
    {"stored address holds 0, ret before the push", 0x123456, 0x9ABCDEF0, true, true, {}, {}, 0},
    {"main routine's first call leads outside the file", 0x123456, 0x9ABCDEF0, false, false,
     kOutsideTheFile, {}, 0},
    // record 0 of the main routine is not looked at: its call to helper (a
    // bare ret, which sets nothing up) is passed over
    {"main routine starting with a call", 0x123456, 0x9ABCDEF0, false, false, {}, {}, 1, true},
    // store, constant and the second constant in one routine: two findings
    // of the three that the set-up needs
    {"no call after the first constant", 0x123456, 0x9ABCDEF0, false, false, {}, {}, 0, false,
     true},
};

TEST(EncodedBlockCheck, ConstantsAndBlockAddress) {
  for (const BlockCase& c : kBlockCases) {
    SCOPED_TRACE(c.label);
    EncodedBlockFile layout;
    layout.f1 = c.f1;
    layout.f2 = c.f2;
    layout.throughPusher = c.throughPusher;
    layout.retFirst = c.retFirst;
    layout.mainTarget = c.mainTarget;
    layout.encodeF2 = c.encodeF2;
    layout.callFirst = c.callFirst;
    layout.keyedInline = c.keyedInline;
    vxtest::Model m(layout.Build());
    ASSERT_EQ(FindMain(m).result, 1);
    EXPECT_EQ(Check(m), c.expected);
  }
}

// ReadAt takes a signed bound: a file size past 2 GiB (argument 4 is
// unsigned) still lets every read below 2 GiB through.
TEST(EncodedBlockCheck, FileSizesPast2GiBStillReadTheFile) {
  vxtest::Model m(EncodedBlockFile{}.Build());
  for (uint32_t size : {0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(EncodedBlockCheck(0, m.file.object(), m.file.handle(), size, 0, 0, 0, m.get(), 0,
                                7378, 0, nullptr, 0, 0, 0, 0, 0),
              1)
        << size;
  }
}

// ---- The decoded block ----

TEST(EncodedBlockCheck, PositionCallAndDecoderLoops) {
  const struct {
    const char* label;
    uint32_t callAt, loopAt;
    int loop;
    uint8_t xorByte;
    int32_t expected;
  } cases[] = {
      {"call at 0, loop 1", 0, 64, 1, 0x10, 1},
      {"call at 14", 14, 64, 1, 0x10, 1},
      {"call at 15", 15, 64, 1, 0x10, 0},
      {"loop 2", 0, 64, 2, 0x10, 1},
      {"loop 3", 0, 64, 3, 0x10, 1},
      {"loop 4", 0, 64, 4, 0x10, 1},
      {"loop 5", 0, 64, 5, 0x10, 1},
      {"loop 1 with xor [eax], cl", 0, 64, 1, 0x08, 0},
      {"loop 2 with xor [eax], cl", 0, 64, 2, 0x08, 0},
      {"loop 3 with xor [eax], cl", 0, 64, 3, 0x08, 0},
      {"loop 4 with xor [eax], cl", 0, 64, 4, 0x08, 0},
      {"loop 5 with xor [eax], cl", 0, 64, 5, 0x08, 0},
      {"loop at 2015, the last start below size - 32", 0, 2015, 1, 0x10, 1},
      {"loop at 2016", 0, 2016, 1, 0x10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EncodedBlockFile layout;
    layout.positionCallAt = c.callAt;
    layout.loopAt = c.loopAt;
    layout.loop = c.loop;
    layout.xorByte = c.xorByte;
    vxtest::Model m(layout.Build());
    EXPECT_EQ(Check(m), c.expected);
  }
}

// The block test on its own: sizes at the edges of its buffer and of the
// doubleword and fingerprint loops. The block (call at 0, loop 1 at 6, all
// else nop) lies unencoded at the start of a 4096-byte section.
TEST(DecodedBlockTest, RequestSizes) {
  EncodedBlockFile layout;
  layout.loopAt = 6;
  Bytes section = layout.PlainBlock();
  section.resize(0x1000, 0x90);
  vxtest::PeBuilder b;
  b.AddSection(".data", section).virtualAddress = 0x2000;
  vxtest::Model m(b.Build());
  const auto test = [&](uint32_t size, uint32_t first = 0) {
    const DecodeRequest request{0x2000, size, first, 0x1234, 1};
    return DecodedBlockTest(m.file.object(), m.file.handle(), m.file.size(), &request);
  };
  const struct {
    uint32_t size;
    int32_t expected;
  } cases[] = {
      {2048, 1}, {6 + 33, 1},  // the loop at 6 is the last start below size - 32
      {6 + 32, 0}, {3, 0}, {2, 0}, {1, 0}, {0, 0},
      {4091, 1}, {4092, 0},    // size + 4 must stay below 4096
      {0xFFFFFFFC, 0}, {0xFFFFFFFF, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(test(c.size), c.expected);
  }
  // A factor that is not 0 changes every doubleword but the last.
  EXPECT_EQ(test(2048, 1), 0);
  EXPECT_EQ(DecodedBlockTest(m.file.object(), m.file.handle(), m.file.size(), nullptr), 0);
}

// ---- What the decoder makes of the routines ----

// The set-up routines as DisasmLib decodes them: the fields the check reads.
TEST(EncodedBlockCheck, RecordsOfTheRoutinesCarryTheCodesTheCheckReads) {
  EncodedBlockFile layout;
  const Bytes text = vxtest::Assemble(
      vxtest::SourcePath("tests/records/encoded_block/startup.asm"), layout.TextDefines());
  InstructionRecord r[8];
  const auto decode = [&](uint32_t at, uint32_t length) {
    std::memset(r, 0, sizeof r);
    return DisasmDecode(text.data() + at, length, r, 8);
  };
  const uint32_t block = EncodedBlockFile::kImageBase + EncodedBlockFile::kDataRva +
                         EncodedBlockFile::kBlockAt;
  // setup: mov dword [abs], imm32; call pusher; mov eax, F1; push eax; call keyed
  ASSERT_EQ(decode(0x100, 10 + 5 + 5 + 1 + 5), 5u);
  EXPECT_EQ(uint32_t{r[0].mnemonic}, uint32_t{kUdMov});
  EXPECT_EQ(uint32_t{r[0].length}, 10u);
  EXPECT_EQ(OperandType(r[0], 0), uint32_t{kUdOpMemory});
  EXPECT_EQ(OperandType(r[0], 1), uint32_t{kUdOpImmediate});
  EXPECT_EQ(OperandValue(r[0], 1), block);
  for (int k : {1, 4}) {
    EXPECT_EQ(uint32_t{r[k].mnemonic}, uint32_t{kUdCall});
    EXPECT_EQ(r[k].opcode, 0xE8);
    EXPECT_EQ(uint32_t{r[k].length}, 5u);
  }
  EXPECT_EQ(0x100 + r[1].offset + r[1].length + OperandValue(r[1], 0), 0x300u);  // pusher
  EXPECT_EQ(uint32_t{r[2].mnemonic}, uint32_t{kUdMov});
  EXPECT_EQ(OperandType(r[2], 1), uint32_t{kUdOpImmediate});
  EXPECT_EQ(OperandValue(r[2], 1), layout.f1);
  // keyed: mov ecx, [esp+4]; add ecx, F2
  ASSERT_EQ(decode(0x200, 4 + 6), 2u);
  EXPECT_EQ(uint32_t{r[1].mnemonic}, uint32_t{kUdAdd});
  EXPECT_EQ(OperandType(r[1], 0), uint32_t{kUdOpRegister});
  EXPECT_EQ(OperandType(r[1], 1), uint32_t{kUdOpImmediate});
  EXPECT_EQ(OperandValue(r[1], 1), layout.f2);
  // pusher: push imm32; ret
  ASSERT_EQ(decode(0x300, 5 + 1), 2u);
  EXPECT_EQ(uint32_t{r[0].mnemonic}, uint32_t{kUdPush});
  EXPECT_EQ(OperandType(r[0], 0), uint32_t{kUdOpImmediate});
  EXPECT_EQ(OperandValue(r[0], 0), EncodedBlockFile::kImageBase + EncodedBlockFile::kDataRva);
  EXPECT_EQ(r[1].opcode, 0xC3);
}

// ---- Through the engine path, and the real corpus ----

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

TEST(EncodedBlockCheck, HeurscanScanConfirmsTheRecord) {
  const char* binaryDir = std::getenv("VX_BINARY_DIR");
  const char* moduleDir = std::getenv("VX_MODULE_DIR");
  ASSERT_TRUE(binaryDir && moduleDir);
  EncodedBlockFile positive;
  EncodedBlockFile negative;
  negative.xorByte = 0x08;
  vxtest::TempFile yes(positive.Build());
  vxtest::TempFile no(negative.Build());
  const std::string tool = std::string(binaryDir) + "/bin/heurscan --module-dir '" + moduleDir +
                           "' scan -q ";
  const std::string confirmed = "{\"record_id\":7378,\"name\":\"Trojan.Zbot.RF4\",\"verdict\":1}";
  EXPECT_NE(RunCommand(tool + "'" + yes.path() + "'").find(confirmed), std::string::npos);
  EXPECT_EQ(RunCommand(tool + "'" + no.path() + "'").find("\"record_id\":7378"), std::string::npos);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EncodedBlockCheck, NoFileOfTheCorpusIsConfirmed) {
  const std::vector<std::string> files = vxtest::CorpusFiles();
  VX_REQUIRE_INSTALLED(!files.empty(), "the corpus");
  int mainRoutines = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    vxtest::Model m(ReadFile(path));
    mainRoutines += FindMain(m).result;
    EXPECT_EQ(Check(m), 0);
  }
  std::printf("%zu corpus files, %d with a main routine found, none confirmed\n", files.size(),
              mainRoutines);
}

}  // namespace

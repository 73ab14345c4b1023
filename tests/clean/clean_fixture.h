// Fixtures of the cleaning tests: DisasmLib loaded into the test process and
// published as start-up publishes it, infected samples served from memory
// with the model the repair builds over them, and the window of the restore
// routine taken out of an infected file as the repair takes it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/infector_analysis.h"
#include "clean/restore_emulator.h"
#include "frame/disasm.h"
#include "frame/module_state.h"
#include "tests/pemodel/model_fixture.h"
#include "tests/support/infector.h"
#include "tests/support/nasm.h"

namespace vxtest {

// libzivirara.so from the module directory, published for DisasmDecode for
// the life of the fixture.
class LoadedDisasm {
 public:
  LoadedDisasm() {
    const char* dir = std::getenv("VX_MODULE_DIR");
    const std::string path = std::string(dir ? dir : ".") + "/libzivirara.so";
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    PublishDisasmEntry(
        reinterpret_cast<DisasmEntryFn>(dlsym(handle_, "GetOffsetsFromBufferExUdi")));
  }
  ~LoadedDisasm() {
    PublishDisasmEntry(nullptr);
    if (handle_) dlclose(handle_);
  }
  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

class DisasmTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(disasm_.loaded()) << "libzivirara.so not found"; }
  LoadedDisasm disasm_;
};

// The analysis' six values, in the order of its outputs.
struct EntryValues {
  uint32_t blockOffset = 0, key = 0, bodyRva = 0, dataRva = 0, dataVa = 0, bias = 0;
  bool operator==(const EntryValues& o) const {
    return blockOffset == o.blockOffset && key == o.key && bodyRva == o.bodyRva &&
           dataRva == o.dataRva && dataVa == o.dataVa && bias == o.bias;
  }
};
inline std::ostream& operator<<(std::ostream& os, const EntryValues& v) {
  return os << std::hex << "{blockOffset 0x" << v.blockOffset << ", key 0x" << v.key
            << ", bodyRva 0x" << v.bodyRva << ", dataRva 0x" << v.dataRva << ", dataVa 0x"
            << v.dataVa << ", bias 0x" << v.bias << "}" << std::dec;
}
inline EntryValues ExpectedValues(const Infection& in) {
  return {in.blockOffset, in.key, in.bodyRva, in.dataRva, in.dataVa, in.bias};
}

// The analysis over a file, as the repair runs it (its own model of width 1).
inline int32_t Analyse(const Bytes& file, EntryValues* out) {
  Model model(file);
  return AnalyseInfectorEntry(model.get(), &out->blockOffset, &out->key, &out->bodyRva,
                              &out->dataRva, &out->dataVa, &out->bias);
}

// The restore routine's window as the repair prepares it: 4096 bytes at
// BlockRva, the first 1023 doublewords decrypted, decoded from byte
// BlockOffset AND 3 into at most 256 records.
struct RoutineWindow {
  std::vector<uint8_t> bytes;  // from byte t on
  std::vector<InstructionRecord> records;
};
inline RoutineWindow WindowOf(const Infection& in) {
  const uint32_t at = in.bodyFileOffset + (in.blockRva - in.bodyRva);
  std::vector<uint8_t> window(in.file.begin() + at, in.file.begin() + at + 4096);
  for (size_t i = 0; i + 4 < window.size(); i += 4) {
    for (size_t k = 0; k < 4; ++k) window[i + k] ^= static_cast<uint8_t>(in.key >> (8 * k));
  }
  RoutineWindow w;
  w.bytes.assign(window.begin() + (in.blockOffset & 3), window.end());
  w.records.resize(256);
  const uint32_t n = DisasmDecode(w.bytes.data(), static_cast<uint32_t>(w.bytes.size()),
                                  w.records.data(), 256);
  w.records.resize(n);
  return w;
}

// The emulator over an infected file's routine, as the repair runs it.
inline int32_t EmulateInfection(const Infection& in, uint32_t* count) {
  const RoutineWindow w = WindowOf(in);
  MemoryFile file(in.file);
  return EmulateRestoreRoutine(file.handle(), file.object(), static_cast<uint32_t>(in.file.size()),
                               w.records.data(), static_cast<uint32_t>(w.records.size()),
                               w.bytes.data(), static_cast<uint32_t>(w.bytes.size()), in.dataRva,
                               in.dataVa, in.bias, in.key, count);
}

}  // namespace vxtest

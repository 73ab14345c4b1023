// Decoding speed of libzivirara.so over the first code section of a real
// 32-bit PE file: VX_BENCH_PE, or else the first i386 file that
// tests/corpus/list_corpus.py lists. The module decodes 2048-byte windows
// into 512 records and 1024 entry bytes into 256; both shapes are measured.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/disasm.h"
#include "tests/support/corpus.h"

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  if (at > b.size() || b.size() - at < 4) return 0;
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}
uint32_t Le16(const std::vector<uint8_t>& b, size_t at) {
  if (at > b.size() || b.size() - at < 2) return 0;
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8;
}

// The raw bytes of the first section that holds code (IMAGE_SCN_CNT_CODE) of
// an i386 PE file; empty when the file is not one.
std::vector<uint8_t> CodeSection(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  const uint32_t pe = Le32(file, 0x3C);
  if (Le16(file, 0) != 0x5A4D || Le32(file, pe) != 0x00004550 || Le16(file, pe + 4) != 0x14C) {
    return {};
  }
  const uint32_t sections = Le16(file, pe + 6);
  const size_t table = size_t{pe} + 24 + Le16(file, pe + 20);
  for (uint32_t i = 0; i < sections; ++i) {
    const size_t h = table + size_t{i} * 40;
    const uint32_t size = Le32(file, h + 16), raw = Le32(file, h + 20);
    if ((Le32(file, h + 36) & 0x20) && raw < file.size() && size <= file.size() - raw) {
      return std::vector<uint8_t>(file.begin() + raw, file.begin() + raw + size);
    }
  }
  return {};
}

std::vector<uint8_t> BenchCode(std::string& name) {
  if (const char* path = std::getenv("VX_BENCH_PE")) {
    name = path;
    return CodeSection(path);
  }
  std::vector<uint8_t> code;
  for (const std::string& path : vxtest::CorpusFiles(VX_DEFAULT_SOURCE_DIR)) {
    code = CodeSection(path);
    name = path;
    if (!code.empty()) break;
  }
  return code;
}

struct Fixture {
  DisasmEntryFn decode = nullptr;
  std::vector<uint8_t> code;
  std::string name;
  Fixture() {
    const char* dir = std::getenv("VX_MODULE_DIR");
    const std::string lib = std::string(dir ? dir : VX_DEFAULT_MODULE_DIR) + "/libzivirara.so";
    if (void* h = dlopen(lib.c_str(), RTLD_NOW)) {
      decode = reinterpret_cast<DisasmEntryFn>(dlsym(h, "GetOffsetsFromBufferExUdi"));
    }
    code = BenchCode(name);
  }
};

const Fixture& Get() {
  static const Fixture f;
  return f;
}

// Windows of `window` bytes one after another over the code section, each
// decoded into at most `capacity` records.
void BM_DecodeWindows(benchmark::State& state) {
  const Fixture& f = Get();
  if (!f.decode || f.code.size() < 1024) {
    state.SkipWithError("no libzivirara.so or no i386 code section");
    return;
  }
  const uint32_t window = static_cast<uint32_t>(state.range(0));
  const uint32_t capacity = static_cast<uint32_t>(state.range(1));
  std::vector<InstructionRecord> records(capacity);
  uint64_t total = 0, bytes = 0;
  size_t at = 0;
  for (auto _ : state) {
    if (at + window > f.code.size()) at = 0;
    const uint32_t n = f.decode(f.code.data() + at, window, records.data(), capacity, 32, 0);
    benchmark::DoNotOptimize(records.data());
    total += n;
    bytes += window;
    at += window;
  }
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(f.name);
}
BENCHMARK(BM_DecodeWindows)->Args({2048, 512})->Args({1024, 256});

}  // namespace

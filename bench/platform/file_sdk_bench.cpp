// What the header readers' access pattern costs through the file SDK: the
// DOS header, the PE signature and file header, the optional header and the
// section table of a real PE file read again and again in small pieces, each
// with a seek before and a tell after, as a scan of a non-matching file does.
// The same pattern on plain descriptors is the baseline.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

#include "frame/file_wrap.h"
#include "platform/zazavoz/zazavoz.h"
#include "platform/zazavoz/zazavoz_test.h"

namespace {

// A real PE of some size from the packages the bootstrap installs, or the
// file named by VX_BENCH_PE.
std::string PickPe() {
  if (const char* named = std::getenv("VX_BENCH_PE")) return named;
  std::error_code ec;
  for (const char* root : {"/usr/share/nsis", "/usr/i686-w64-mingw32", "/usr/lib/mono"}) {
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->file_size(ec) < 200 * 1024) continue;
      std::string ext = it->path().extension().string();
      if (ext != ".dll" && ext != ".exe") continue;
      int fd = open(it->path().c_str(), O_RDONLY);
      if (fd < 0) continue;
      char mz[2] = {};
      bool pe = read(fd, mz, 2) == 2 && mz[0] == 'M' && mz[1] == 'Z';
      close(fd);
      if (pe) return it->path().string();
    }
  }
  return "";
}

const std::string& Pe() {
  static const std::string path = PickPe();
  return path;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// One pass of the header readers over a handle: 16 re-reads of each header.
template <typename Seek, typename Read, typename Tell>
int64_t HeaderPass(Seek seek, Read read, Tell tell) {
  int64_t sum = 0;
  uint8_t buffer[112];
  for (int round = 0; round < 16; ++round) {
    seek(0);
    if (read(buffer, 64) != 64) return -1;
    uint32_t lfanew = Le32(buffer + 0x3C);
    seek(int32_t(lfanew));
    if (read(buffer, 24) != 24) return -1;
    uint32_t sections = buffer[6] | buffer[7] << 8;
    uint32_t optional = buffer[20] | buffer[21] << 8;
    sum += tell();
    if (read(buffer, 96) != 96) return -1;
    sum += tell();
    if (read(buffer, 112) != 112) return -1;  // the data directories
    seek(int32_t(lfanew + 24 + optional));
    for (uint32_t i = 0; i < sections && i < 16; ++i) {
      if (read(buffer, 40) != 40) return -1;
      sum += buffer[0];
    }
    sum += tell();
  }
  return sum;
}

void BM_HeaderPassFileSdk(benchmark::State& state) {
  if (Pe().empty()) return state.SkipWithError("no PE file found; set VX_BENCH_PE");
  FileWrapObject* fw = nullptr;
  if (!CreateFileWrapObject(&fw)) return state.SkipWithError("no file-wrap object");
  ZazavozTestResetCounters();
  for (auto _ : state) {
    int32_t h = fw->Open(Pe().c_str(), kOpenReadOnly, 0);
    int64_t sum = HeaderPass([&](int32_t at) { return fw->Seek(h, at, kSeekStart); },
                             [&](void* b, int32_t n) { return fw->Read(h, b, n); },
                             [&] { return fw->Tell(h); });
    benchmark::DoNotOptimize(sum);
    fw->Close(h);
  }
  ZazavozCounters c;
  ZazavozTestCounters(&c);
  state.SetLabel(std::filesystem::path(Pe()).filename().string());
  state.counters["syscalls/scan"] = double(c.systemCalls) / double(state.iterations());
  state.counters["sdk calls/scan"] =
      double(c.readCalls + c.seekCalls + c.tellCalls) / double(state.iterations());
  DeleteFileWrapObject(fw);
}
BENCHMARK(BM_HeaderPassFileSdk);

void BM_HeaderPassPlainPosix(benchmark::State& state) {
  if (Pe().empty()) return state.SkipWithError("no PE file found; set VX_BENCH_PE");
  for (auto _ : state) {
    int fd = open(Pe().c_str(), O_RDONLY);
    int64_t sum = HeaderPass([&](int32_t at) { return int32_t(lseek(fd, at, SEEK_SET)); },
                             [&](void* b, int32_t n) { return int32_t(read(fd, b, size_t(n))); },
                             [&] { return int32_t(lseek(fd, 0, SEEK_CUR)); });
    benchmark::DoNotOptimize(sum);
    close(fd);
  }
}
BENCHMARK(BM_HeaderPassPlainPosix);

// Sequential reads of the whole file in 4 KiB pieces, as a digest would.
void BM_SequentialFileSdk(benchmark::State& state) {
  if (Pe().empty()) return state.SkipWithError("no PE file found; set VX_BENCH_PE");
  FileWrapObject* fw = nullptr;
  if (!CreateFileWrapObject(&fw)) return state.SkipWithError("no file-wrap object");
  static uint8_t buffer[4096];
  int64_t bytes = 0;
  for (auto _ : state) {
    int32_t h = fw->Open(Pe().c_str(), kOpenReadOnly, 0);
    int32_t n;
    while ((n = fw->Read(h, buffer, sizeof buffer)) > 0) bytes += n;
    fw->Close(h);
  }
  state.SetBytesProcessed(bytes);
  DeleteFileWrapObject(fw);
}
BENCHMARK(BM_SequentialFileSdk);

}  // namespace

// DetectRealType over the real PE corpus, each file opened once up front so
// that only the dispatch is timed. Besides files/s it reports, per file, the
// read, seek and tell calls made through the file-wrap object and the system
// calls FileSdkLib issued for them. An unbuffered file SDK would issue one
// system call per read, seek and tell: "wrap calls/file" is that figure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "detectors/dispatch.h"
#include "platform/zazavoz/zazavoz.h"
#include "platform/zazavoz/zazavoz_test.h"
#include "tests/support/corpus.h"

namespace {

struct OpenFile {
  std::string path;
  int32_t handle;
  uint32_t size;
};

struct Corpus {
  FileWrapObject* object = nullptr;
  std::vector<OpenFile> files;
  Corpus() {
    CreateFileWrapObject(&object);
    for (const std::string& path : vxtest::CorpusFiles(VX_SOURCE_DIR)) {
      int32_t h = object->Open(path.c_str(), kOpenReadOnly, 0);
      if (h < 0) continue;
      files.push_back({path, h, static_cast<uint32_t>(object->Length(h))});
    }
  }
};

Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

void BM_DetectRealTypeOverTheCorpus(benchmark::State& state) {
  Corpus& c = TheCorpus();
  if (c.files.empty()) {
    state.SkipWithError("no corpus files");
    return;
  }
  ZazavozTestResetCounters();
  uint64_t files = 0, recognised = 0;
  for (auto _ : state) {
    for (const OpenFile& f : c.files) {
      DetectionResult r{};
      recognised += DetectRealType(c.object, f.handle, f.size, &r) == 1;
      ++files;
    }
  }
  ZazavozCounters n;
  ZazavozTestCounters(&n);
  state.SetItemsProcessed(static_cast<int64_t>(files));
  const double perFile = files ? 1.0 / static_cast<double>(files) : 0;
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
  state.counters["reads/file"] = n.readCalls * perFile;
  state.counters["seeks/file"] = n.seekCalls * perFile;
  state.counters["tells/file"] = n.tellCalls * perFile;
  state.counters["wrap calls/file"] = (n.readCalls + n.seekCalls + n.tellCalls) * perFile;
  state.counters["syscalls/file"] = n.systemCalls * perFile;
  state.counters["bytes loaded/file"] = n.pageBytesLoaded * perFile;
  state.counters["recognised"] = static_cast<double>(recognised) * perFile * c.files.size();
}
BENCHMARK(BM_DetectRealTypeOverTheCorpus)->Unit(benchmark::kMillisecond);

// The same with every file opened afresh, so that no page is warm:
// what one scan of a file costs the first time (open and close are not
// counted as system calls by the counters).
void BM_DetectRealTypeFreshHandles(benchmark::State& state) {
  Corpus& c = TheCorpus();
  if (c.files.empty()) {
    state.SkipWithError("no corpus files");
    return;
  }
  ZazavozTestResetCounters();
  uint64_t files = 0;
  for (auto _ : state) {
    for (const OpenFile& f : c.files) {
      int32_t h = c.object->Open(f.path.c_str(), kOpenReadOnly, 0);
      DetectionResult r{};
      benchmark::DoNotOptimize(DetectRealType(c.object, h, f.size, &r));
      c.object->Close(h);
      ++files;
    }
  }
  ZazavozCounters n;
  ZazavozTestCounters(&n);
  const double perFile = files ? 1.0 / static_cast<double>(files) : 0;
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
  state.counters["wrap calls/file"] = (n.readCalls + n.seekCalls + n.tellCalls) * perFile;
  state.counters["syscalls/file"] = n.systemCalls * perFile;
  state.counters["bytes loaded/file"] = n.pageBytesLoaded * perFile;
}
BENCHMARK(BM_DetectRealTypeFreshHandles)->Unit(benchmark::kMillisecond);

}  // namespace

// Building the PE image model of every file of the real corpus: headers,
// directories, section table, roles and the whole import model, with a fresh
// BlockCache and PeImage per file, as an engine builds them per scan.
//
// The argument is the cache's block size. 4096 is what the engine and the
// cleaning routine use; with block size 1 every request of two bytes or more
// bypasses the cache, so its read count is that of an uncached model (one
// file read per request). Counters: files per second, and FileSdkLib read
// calls and system calls per file.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "pemodel/block_cache.h"
#include "pemodel/pe_model.h"
#include "platform/zazavoz/zazavoz.h"
#include "platform/zazavoz/zazavoz_test.h"
#include "tests/support/corpus.h"

namespace {

struct OpenCorpusFile {
  int32_t handle;
  int32_t size;
};

struct Corpus {
  FileWrapObject* files = nullptr;
  std::vector<OpenCorpusFile> entries;

  Corpus() {
    if (!CreateFileWrapObject(&files)) return;
    for (const std::string& path : vxtest::CorpusFiles(VX_SOURCE_DIR)) {
      const int32_t handle = files->Open(path.c_str(), kOpenReadOnly, 0);
      if (handle < 0) continue;
      entries.push_back({handle, files->Length(handle)});
    }
  }
};

Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

// The pieces a scan asks for; answers are summed so nothing is optimised away.
int64_t BuildModel(PeImage* image, BlockCache* cache) {
  int64_t sum = 0;
  const int32_t optional = ImageOptionalHeaderOffset(image);
  uint8_t magic[2] = {0, 0};
  if (optional > 0 && ReadCached(cache, optional, magic, 2) == 2 && (magic[0] | magic[1] << 8) == 0x20B) {
    image->width = 2;
  }
  PeFileHeader fh;
  PeOptionalHeader32 view;
  sum += ImageFileHeader(image, &fh) + ImageOptionalHeaderView(image, &view);
  sum += LoadImageDirectories(image) + LoadImageSectionTable(image) + ComputeSectionRoles(image);
  sum += ImageEntryPointOffset(image) + ImageOverlayOffset(image);
  const int32_t dlls = LoadImportDlls(image) ? ImportDescriptorCount(image) : 0;
  for (int32_t d = 0; d < dlls; ++d) sum += ImportFunctionCount(image, d);
  return sum;
}

void BM_BuildModel(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  if (corpus.entries.size() < 200) {
    state.SkipWithError("the corpus is missing: run scripts/bootstrap.sh");
    return;
  }
  const int32_t blockSize = static_cast<int32_t>(state.range(0));
  auto image = std::make_unique<PeImage>();
  BlockCache cache{};
  ZazavozTestResetCounters();
  int64_t files = 0;
  for (auto _ : state) {
    for (const OpenCorpusFile& f : corpus.entries) {
      if (!InitBlockCache(&cache, corpus.files, f.handle, f.size, blockSize, 16) ||
          !InitPeImage(image.get(), corpus.files, f.handle, f.size, &cache, 1)) {
        state.SkipWithError("cannot set up the model");
        return;
      }
      benchmark::DoNotOptimize(BuildModel(image.get(), &cache));
      ReleasePeImage(image.get());
      ReleaseBlockCache(&cache);
      ++files;
    }
  }
  ZazavozCounters counters;
  ZazavozTestCounters(&counters);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
  state.counters["reads/file"] = static_cast<double>(counters.readCalls) / static_cast<double>(files);
  state.counters["syscalls/file"] =
      static_cast<double>(counters.systemCalls) / static_cast<double>(files);
  state.counters["files"] = static_cast<double>(corpus.entries.size());
}

BENCHMARK(BM_BuildModel)->ArgName("block")->Arg(4096)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

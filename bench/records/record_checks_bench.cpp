// The two code-pattern record checks, XorLoopCheck (record 6978) and
// EncodedBlockCheck (record 7378), over every file of the real corpus, each
// alone; and the record evaluation of `heurscan scan` over the corpus (a
// fresh engine model per file and every record of the table) with the full
// table and with a table that leaves those two records out. Everything runs
// through the loaded and started module, as the tool runs it: the checks are
// the ones the module's table carries for the two records.
//
// No corpus file has its raw data at offsets inside its sections' virtual
// ranges, so XorLoopCheck ends on every one at its first range test. Its
// figure over the corpus relaid (the first section's raw data, up to six
// blocks, moved into a file whose raw offsets equal its RVAs) shows what the
// block walk, the entropy windows and the call search cost on real code.
//
//   bench_record_checks [--benchmark_filter=...]   ($VX_MODULE_DIR overrides
//                                                    the build's module folder)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/corpus.h"
#include "tests/records/xor_loop_fixture.h"
#include "engine/engine.h"
#include "engine/record_eval.h"
#include "pemodel/pe_sections.h"

namespace {

constexpr uint32_t kXorLoopRecord = 6978;
constexpr uint32_t kEncodedBlockRecord = 7378;

struct CorpusFile {
  int32_t handle = -1;
  int32_t size = 0;
  std::unique_ptr<recordeval::ScannedFile> scanned;  // for the checks alone
};

vxtest::Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return vxtest::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Setup {
  std::unique_ptr<Engine> engine;
  FileWrapObject* files = nullptr;
  std::vector<CorpusFile> corpus;
  std::vector<CorpusFile> relaid;
  std::string relaidFolder;
  std::vector<DetectionRecord*> table;    // the module's table
  std::vector<DetectionRecord*> without;  // the same without records 6978 and 7378
  RecordCheck xorLoopCheck = nullptr;
  RecordCheck encodedBlockCheck = nullptr;
  bool ok = false;

  Setup() {
    const char* dir = std::getenv("VX_MODULE_DIR");
    engine = std::make_unique<Engine>(dir && *dir ? dir : VX_MODULE_DIR);
    DetectionRecord** records = nullptr;
    uint32_t count = 0;
    if (!engine->Start() || !engine->heurGetDetectionInfo(&records, &count)) return;
    files = engine->Files();
    if (!files) return;
    for (uint32_t i = 0; i < count; ++i) {
      DetectionRecord* r = records[i];
      table.push_back(r);
      if (r && r->detectionId == kXorLoopRecord) xorLoopCheck = r->check;
      if (r && r->detectionId == kEncodedBlockRecord) encodedBlockCheck = r->check;
      if (r && r->detectionId != kXorLoopRecord && r->detectionId != kEncodedBlockRecord)
        without.push_back(r);
    }
    for (const std::string& path : vxtest::CorpusFiles(VX_SOURCE_DIR)) {
      CorpusFile f;
      f.handle = files->Open(path.c_str(), kOpenReadOnly, 0);
      if (f.handle < 0) continue;
      f.size = files->Length(f.handle);
      f.scanned = std::make_unique<recordeval::ScannedFile>(files, f.handle, f.size);
      PeSectionHeader first{};
      if (ImageSectionHeader(f.scanned->image(), 0, &first)) AddRelaid(vxtest::RelaidFirstSection(FileBytes(path), first.PointerToRawData));
      corpus.push_back(std::move(f));
    }
    ok = xorLoopCheck && encodedBlockCheck && !corpus.empty() &&
         without.size() + 2 == table.size();
  }

  void AddRelaid(const vxtest::Bytes& bytes) {
    if (bytes.empty()) return;
    if (relaidFolder.empty()) {
      char folder[] = "/tmp/vx-relaid-XXXXXX";
      if (!mkdtemp(folder)) return;
      relaidFolder = folder;
    }
    const std::string path = relaidFolder + "/" + std::to_string(relaid.size()) + ".exe";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    CorpusFile f;
    f.handle = files->Open(path.c_str(), kOpenReadOnly, 0);
    if (f.handle < 0) return;
    f.size = files->Length(f.handle);
    f.scanned = std::make_unique<recordeval::ScannedFile>(files, f.handle, f.size);
    relaid.push_back(std::move(f));
  }

  ~Setup() {
    if (!relaidFolder.empty()) std::filesystem::remove_all(relaidFolder);
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void SetFileRate(benchmark::State& state, size_t files) {
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(files) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void CheckAlone(benchmark::State& state, RecordCheck Setup::*which, uint32_t id,
                std::vector<CorpusFile> Setup::*over = &Setup::corpus) {
  Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no module, records or corpus");
    return;
  }
  const RecordCheck check = s.*which;
  std::vector<CorpusFile>& files = s.*over;
  int32_t hits = 0;
  for (auto _ : state) {
    for (CorpusFile& f : files) {
      char name[recordeval::kNameBufferSize] = {};
      hits += check(0, s.files, f.handle, static_cast<uint32_t>(f.size), 0, 0, 0,
                    f.scanned->image(), 0, id, 0, name, 0, 0, 0, 0, 0);
    }
  }
  benchmark::DoNotOptimize(hits);
  SetFileRate(state, files.size());
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["hits"] = hits;
}

void BM_XorLoopCheck(benchmark::State& state) {
  CheckAlone(state, &Setup::xorLoopCheck, kXorLoopRecord);
}
BENCHMARK(BM_XorLoopCheck)->Unit(benchmark::kMillisecond);

void BM_XorLoopCheckRelaidCorpus(benchmark::State& state) {
  CheckAlone(state, &Setup::xorLoopCheck, kXorLoopRecord, &Setup::relaid);
}
BENCHMARK(BM_XorLoopCheckRelaidCorpus)->Unit(benchmark::kMillisecond);

void BM_EncodedBlockCheck(benchmark::State& state) {
  CheckAlone(state, &Setup::encodedBlockCheck, kEncodedBlockRecord);
}
BENCHMARK(BM_EncodedBlockCheck)->Unit(benchmark::kMillisecond);

// The scan's record evaluation: a fresh model of each file and the table.
void Scan(benchmark::State& state, std::vector<DetectionRecord*> Setup::*which) {
  Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no module, records or corpus");
    return;
  }
  const std::vector<DetectionRecord*>& table = s.*which;
  size_t detections = 0;
  for (auto _ : state) {
    for (CorpusFile& f : s.corpus) {
      recordeval::ScannedFile scanned(s.files, f.handle, f.size);
      detections += recordeval::EvaluateRecords(scanned, table.data(),
                                                static_cast<uint32_t>(table.size()))
                        .size();
    }
  }
  benchmark::DoNotOptimize(detections);
  SetFileRate(state, s.corpus.size());
  state.counters["records"] = static_cast<double>(table.size());
}

void BM_ScanAllRecords(benchmark::State& state) { Scan(state, &Setup::table); }
BENCHMARK(BM_ScanAllRecords)->Unit(benchmark::kMillisecond);

void BM_ScanWithoutCodeChecks(benchmark::State& state) { Scan(state, &Setup::without); }
BENCHMARK(BM_ScanWithoutCodeChecks)->Unit(benchmark::kMillisecond);

}  // namespace

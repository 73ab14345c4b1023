// The import digest check as an engine runs it: every file of the real corpus
// has one PeImage whose import model is parsed once, and all 70 import-digest
// records are checked on it; the first check builds the text and its digest,
// the others find it kept. The same checks interleaved across files miss the
// kept digest every time, as each check did before it was kept. The parts of
// a check are timed alone as well (the text, the MD5 of it, the zeroed 64 KiB
// buffer), and the module's MD5 against OpenSSL's on the same buffers.
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "frame/platform.h"
#include "pemodel/block_cache.h"
#include "pemodel/pe_headers.h"
#include "platform/zazavoz/zazavoz.h"
#include "records/checks.h"
#include "records/import_list_text.h"
#include "records/md5.h"
#include "tests/support/corpus.h"

namespace {

std::vector<uint32_t> RecordIds() {
  std::vector<uint32_t> ids;
  for (uint32_t id = 10001; id <= 10063; ++id) {
    if (id != 10012) ids.push_back(id);
  }
  for (uint32_t id = 10115; id <= 10122; ++id) ids.push_back(id);
  return ids;
}

struct CorpusFile {
  std::string path;
  int32_t handle = -1;
  BlockCache cache = {};
  std::unique_ptr<PeImage> image = std::make_unique<PeImage>();
  std::string text;  // the ImportListText, empty where the check has none
};

struct Corpus {
  FileWrapObject* files = nullptr;
  std::vector<std::unique_ptr<CorpusFile>> entries;
  size_t withText = 0;

  Corpus() {
    if (!CreateFileWrapObject(&files)) return;
    std::vector<uint8_t> buffer(kImportTextBufferSize);
    for (const std::string& path : vxtest::CorpusFiles(VX_SOURCE_DIR)) {
      auto f = std::make_unique<CorpusFile>();
      f->path = path;
      f->handle = files->Open(path.c_str(), kOpenReadOnly, 0);
      if (f->handle < 0) continue;
      const int32_t size = files->Length(f->handle);
      if (!InitBlockCache(&f->cache, files, f->handle, size, 4096, 16) ||
          !InitPeImage(f->image.get(), files, f->handle, size, &f->cache, 1)) {
        continue;
      }
      // The width an engine picks: PE32+ when the optional header says so.
      uint8_t magic[2] = {0, 0};
      const int32_t optional = ImageOptionalHeaderOffset(f->image.get());
      if (optional > 0 && ReadCached(&f->cache, optional, magic, 2) == 2 &&
          (magic[0] | magic[1] << 8) == 0x20B) {
        f->image->width = 2;
      }
      // Parses the import model once, as the first of the 70 checks would.
      const int32_t dlls = ImportListDllCount(f->image.get());
      int32_t length = 0;
      if (dlls && BuildImportListText(f->image.get(), dlls, buffer.data(), &length)) {
        f->text.assign(buffer.begin(), buffer.begin() + length);
        ++withText;
      }
      entries.push_back(std::move(f));
    }
  }
};

Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

void SetFileRates(benchmark::State& state, size_t files, size_t checksPerFile) {
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(files) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["checks/s"] = benchmark::Counter(
      static_cast<double>(files * checksPerFile) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// The whole check, 70 records per file, through the record check signature.
void BM_CheckCorpus70Records(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  const std::vector<uint32_t> ids = RecordIds();
  for (auto _ : state) {
    int32_t hits = 0;
    for (auto& f : corpus.entries) {
      for (uint32_t id : ids) {
        hits += ImportDigestCheck(0, corpus.files, f->handle, 0, 0, 0, 0, f->image.get(), 0, id, 0,
                                  nullptr, 0, 0, 0, 0, 0);
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  SetFileRates(state, corpus.entries.size(), ids.size());
  state.counters["files_with_text"] = static_cast<double>(corpus.withText);
}
BENCHMARK(BM_CheckCorpus70Records)->Unit(benchmark::kMillisecond);

// The same checks, record by record across the files: every check digests.
void BM_CheckCorpus70RecordsInterleaved(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  const std::vector<uint32_t> ids = RecordIds();
  for (auto _ : state) {
    int32_t hits = 0;
    for (uint32_t id : ids) {
      for (auto& f : corpus.entries) {
        hits += ImportDigestCheck(0, corpus.files, f->handle, 0, 0, 0, 0, f->image.get(), 0, id, 0,
                                  nullptr, 0, 0, 0, 0, 0);
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  SetFileRates(state, corpus.entries.size(), ids.size());
}
BENCHMARK(BM_CheckCorpus70RecordsInterleaved)->Unit(benchmark::kMillisecond);

// The parts of those checks, each alone, as often as the checks run them.
void BM_PartTextBuilding(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  const size_t records = RecordIds().size();
  std::vector<uint8_t> buffer(kImportTextBufferSize);
  for (auto _ : state) {
    int32_t total = 0;
    for (auto& f : corpus.entries) {
      for (size_t r = 0; r < records; ++r) {
        const int32_t dlls = ImportListDllCount(f->image.get());
        int32_t length = 0;
        if (dlls && BuildImportListText(f->image.get(), dlls, buffer.data(), &length)) total += length;
      }
    }
    benchmark::DoNotOptimize(total);
  }
  SetFileRates(state, corpus.entries.size(), records);
}
BENCHMARK(BM_PartTextBuilding)->Unit(benchmark::kMillisecond);

void BM_PartMd5OfText(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  const size_t records = RecordIds().size();
  uint8_t digest[kMd5DigestSize];
  for (auto _ : state) {
    for (auto& f : corpus.entries) {
      if (f->text.empty()) continue;
      for (size_t r = 0; r < records; ++r) {
        Md5(reinterpret_cast<const uint8_t*>(f->text.data()), static_cast<uint32_t>(f->text.size()),
            digest);
        benchmark::DoNotOptimize(digest);
      }
    }
  }
  SetFileRates(state, corpus.entries.size(), records);
}
BENCHMARK(BM_PartMd5OfText)->Unit(benchmark::kMillisecond);

void BM_PartZeroedTextBuffer(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  const size_t records = RecordIds().size();
  for (auto _ : state) {
    for (auto& f : corpus.entries) {
      if (f->text.empty()) continue;
      for (size_t r = 0; r < records; ++r) {
        void* block = PlatAllocZeroed(kImportTextBufferSize, 1);
        benchmark::DoNotOptimize(block);
        PlatFree(block);
      }
    }
  }
  SetFileRates(state, corpus.entries.size(), records);
}
BENCHMARK(BM_PartZeroedTextBuffer)->Unit(benchmark::kMillisecond);

// ---- MD5: ours against OpenSSL's, on the same buffers ----

const std::vector<uint8_t>& RandomBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(1 << 20);
    std::mt19937 random(1321);
    for (uint8_t& x : b) x = static_cast<uint8_t>(random());
    return b;
  }();
  return bytes;
}

void BM_Md5Ours(benchmark::State& state) {
  const std::vector<uint8_t>& data = RandomBytes();
  const uint32_t length = static_cast<uint32_t>(state.range(0));
  uint8_t digest[kMd5DigestSize];
  for (auto _ : state) {
    Md5(data.data(), length, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

void BM_Md5OpenSsl(benchmark::State& state) {
  const std::vector<uint8_t>& data = RandomBytes();
  const size_t length = static_cast<size_t>(state.range(0));
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int written = 0;
  const EVP_MD* md5 = EVP_md5();
  for (auto _ : state) {
    EVP_Digest(data.data(), length, digest, &written, md5, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
}
BENCHMARK(BM_Md5Ours)->Arg(64)->Arg(1024)->Arg(8192)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_Md5OpenSsl)->Arg(64)->Arg(1024)->Arg(8192)->Arg(65536)->Arg(1 << 20);

// The corpus's own texts, every one once per iteration.
template <bool kOurs>
void Md5OfCorpusTexts(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  int64_t bytes = 0;
  for (auto& f : corpus.entries) bytes += static_cast<int64_t>(f->text.size());
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int written = 0;
  const EVP_MD* md5 = EVP_md5();
  for (auto _ : state) {
    for (auto& f : corpus.entries) {
      if (f->text.empty()) continue;
      if constexpr (kOurs) {
        Md5(reinterpret_cast<const uint8_t*>(f->text.data()), static_cast<uint32_t>(f->text.size()),
            digest);
      } else {
        EVP_Digest(f->text.data(), f->text.size(), digest, &written, md5, nullptr);
      }
      benchmark::DoNotOptimize(digest);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
void BM_Md5OursCorpusTexts(benchmark::State& state) { Md5OfCorpusTexts<true>(state); }
void BM_Md5OpenSslCorpusTexts(benchmark::State& state) { Md5OfCorpusTexts<false>(state); }
BENCHMARK(BM_Md5OursCorpusTexts);
BENCHMARK(BM_Md5OpenSslCorpusTexts);

}  // namespace

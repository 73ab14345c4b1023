// Many threads scanning many different files at once after one LibInit, as an
// engine's scanning threads do: each file's real type through
// GetRealTypeByContents and every record through the host tool's record
// evaluation, each thread with its own handles and models, every thread over
// all files in an order of its own. Each answer must be the one a single
// thread gives. A race detector runs the same test (VX_THREADS_FILES bounds
// the files it takes; see scripts/test.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/loaded_module.h"
#include "tests/support/pe_builder.h"
#include "engine/record_eval.h"

namespace {

namespace fs = std::filesystem;

struct Answer {
  int32_t hit = -1;
  DetectionResult result{};
  std::vector<uint32_t> detections;  // confirmed record ids, in table order
  bool operator==(const Answer& o) const {
    return hit == o.hit && result.id == o.result.id && result.offset == o.result.offset &&
           result.length == o.result.length && detections == o.detections;
  }
};

std::vector<std::string> Files() {
  std::vector<std::string> files;
  if (const char* dir = std::getenv("VX_THREADS_FIXTURES")) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  for (const std::string& path : vxtest::CorpusFiles()) files.push_back(path);
  if (const char* limit = std::getenv("VX_THREADS_FILES")) {
    files.resize(std::min(files.size(), static_cast<size_t>(std::atoi(limit))));
  }
  return files;
}

TEST(ParallelScan, ManyThreadsManyFilesOneLibInit) {
  LoadedModule module;
  ASSERT_EQ(module.libInit(), 1);
  DetectionRecord** table = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(module.heurGetDetectionInfo(&table, &count), 1);
  const std::vector<std::string> files = Files();
  ASSERT_GE(files.size(), 8u) << "fixtures missing (VX_THREADS_FIXTURES, the corpus)";

  auto scan = [&](const std::string& path) {
    Answer answer;
    vxtest::WrappedFile file(path);
    answer.hit = module.getRealTypeByContents(0, file.handle, 0, static_cast<uint32_t>(file.size),
                                              0, &answer.result);
    recordeval::ScannedFile scanned(file.object, file.handle, file.size);
    for (const recordeval::Detection& d : recordeval::EvaluateRecords(scanned, table, count)) {
      answer.detections.push_back(d.id);
    }
    return answer;
  };

  std::vector<Answer> reference;
  size_t detections = 0;
  for (const std::string& path : files) {
    reference.push_back(scan(path));
    detections += reference.back().detections.size();
  }
  EXPECT_GT(detections, 0u) << "no file is detected: the checks went untried";

  constexpr int kThreads = 4;
  std::vector<std::vector<size_t>> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread starts at its own place and walks the other way from its
      // neighbour, so the threads meet on different files at once.
      const size_t n = files.size();
      for (size_t k = 0; k < n; ++k) {
        const size_t start = static_cast<size_t>(t) * n / kThreads;
        const size_t i = t % 2 ? (start + k) % n : (start + n - k) % n;
        if (!(scan(files[i]) == reference[i])) wrong[static_cast<size_t>(t)].push_back(i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (size_t i : wrong[static_cast<size_t>(t)]) ADD_FAILURE() << "thread " << t << ": " << files[i];
  }
  EXPECT_EQ(module.libDeinit(), 0);
}

}  // namespace

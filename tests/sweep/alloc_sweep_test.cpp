// The allocation-failure sweep: every PlatformLib allocation that start-up,
// the index loading, the model building, the real-type exports and every
// record's evaluation reach on the fixtures is failed once, in turn. Each
// time the answer must be clean (0 from the export or the check, or the very
// answer of the run without a failure; a failed LibInit holds nothing) and
// nothing may stay allocated once the work is undone.
//
// The fixtures are the scan golden test's files (record positives among
// them) and the smallest real PE files of the corpus that import anything;
// the repair runs on an infected file of the test infector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "platform/zezavivo/zezavivo_test.h"
#include "records/detection_record.h"
#include "tests/support/corpus.h"
#include "tests/support/infector.h"
#include "tests/support/loaded_module.h"
#include "tests/support/pe_builder.h"
#include "engine/record_eval.h"

namespace {

namespace fs = std::filesystem;

// What one sweep covered.
struct Swept {
  int32_t sites = 0;     // allocations failed, one per run
  int32_t answered = 0;  // runs that still gave the full answer
};

// Runs `work` with its 1st, 2nd, ... allocation failing, until a run makes
// fewer allocations than the one to fail. Each run is on a thread of its own,
// so that nothing kept per thread by an earlier run spares it an allocation.
Swept SweepAllocations(const std::string& what, const std::function<int32_t()>& work) {
  Swept swept;
  const int32_t live = ZvTestLiveAllocations();
  int32_t reference = 0;
  std::thread([&] { reference = work(); }).join();
  EXPECT_EQ(ZvTestLiveAllocations(), live) << what << ": kept memory without a failure";
  for (int32_t n = 1;; ++n) {
    int32_t verdict = -1;
    int32_t made = 0;
    std::thread([&] {
      ZvTestReset();
      ZvTestFailAllocation(n);
      verdict = work();
      made = ZvTestAllocationCount();
      ZvTestFailAllocation(0);
    }).join();
    EXPECT_EQ(ZvTestLiveAllocations(), live) << what << ": allocation " << n << " failed, memory kept";
    if (made < n) {
      EXPECT_EQ(verdict, reference) << what << ": no failure reached";
      break;
    }
    ++swept.sites;
    if (verdict == reference) ++swept.answered;
    EXPECT_TRUE(verdict == 0 || verdict == reference)
        << what << ": allocation " << n << " failed, answer " << verdict << " instead of 0 or "
        << reference;
  }
  return swept;
}

std::vector<std::string> Fixtures() {
  std::vector<std::string> files;
  if (const char* dir = std::getenv("VX_SWEEP_FIXTURES")) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  // The smallest corpus files that import something (an import directory
  // entry in the optional header is enough to tell).
  std::vector<std::pair<uintmax_t, std::string>> corpus;
  for (const std::string& path : vxtest::CorpusFiles()) corpus.push_back({fs::file_size(path), path});
  std::sort(corpus.begin(), corpus.end());
  int32_t taken = 0;
  for (const auto& [size, path] : corpus) {
    if (taken == 4) break;
    vxtest::WrappedFile file(path);
    recordeval::ScannedFile scanned(file.object, file.handle, file.size);
    if (!scanned.isPe() || ImportDescriptorCount(scanned.image()) == 0) continue;
    files.push_back(path);
    ++taken;
  }
  return files;
}

TEST(AllocationSweep, StartUpAndIndexLoading) {
  LoadedModule module;
  const int32_t live = ZvTestLiveAllocations();
  const int32_t modules = ZvTestLoadedModules();
  int32_t sites = 0;
  for (int32_t n = 1;; ++n) {
    ZvTestReset();
    ZvTestFailAllocation(n);
    const int32_t started = module.libInit();
    const int32_t made = ZvTestAllocationCount();
    ZvTestFailAllocation(0);
    if (started == 1) {
      DetectionRecord** table = nullptr;
      uint32_t count = 0;
      EXPECT_EQ(module.heurGetDetectionInfo(&table, &count), 1) << "allocation " << n;
      EXPECT_EQ(count, 126u) << "allocation " << n;
      EXPECT_EQ(module.libDeinit(), 0) << "allocation " << n << ": the last user leaves";
    }
    EXPECT_EQ(ZvTestLiveAllocations(), live) << "allocation " << n << ": memory kept";
    EXPECT_EQ(ZvTestLoadedModules(), modules) << "allocation " << n << ": a module kept";
    EXPECT_EQ(ZvTestLiveServiceTables(), 0) << "allocation " << n;
    EXPECT_EQ(ZvTestServiceInitialised(), 0) << "allocation " << n;
    if (made < n) {
      EXPECT_EQ(started, 1) << "start-up without a failure";
      break;
    }
    ++sites;
  }
  EXPECT_GT(sites, 0) << "start-up allocates nothing to fail";
}

class ScanSweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = new LoadedModule();
    ASSERT_EQ(module_->libInit(), 1);
    ASSERT_EQ(module_->heurGetDetectionInfo(&table_, &count_), 1);
  }
  static void TearDownTestSuite() {
    module_->libDeinit();
    delete module_;
  }
  static LoadedModule* module_;
  static DetectionRecord** table_;
  static uint32_t count_;
};
LoadedModule* ScanSweep::module_ = nullptr;
DetectionRecord** ScanSweep::table_ = nullptr;
uint32_t ScanSweep::count_ = 0;

TEST_F(ScanSweep, RealTypeModelsAndEveryRecordOnTheFixtures) {
  const std::vector<std::string> files = Fixtures();
  ASSERT_GE(files.size(), 5u) << "fixtures missing (VX_SWEEP_FIXTURES, the corpus)";
  Swept total;
  int32_t positives = 0;
  std::set<RecordCheck> called;
  for (const std::string& path : files) {
    vxtest::WrappedFile file(path);
    auto add = [&](const Swept& s) {
      total.sites += s.sites;
      total.answered += s.answered;
    };
    add(SweepAllocations(path + ": real type", [&] {
      DetectionResult result{};
      return module_->getRealTypeByContentsNew(0, file.handle, 0, static_cast<uint32_t>(file.size),
                                               0, file.object, &result);
    }));
    for (uint32_t r = 0; r < count_; ++r) {
      const DetectionRecord& record = *table_[r];
      int32_t confirmed = 0;
      add(SweepAllocations(path + ": record " + std::to_string(record.detectionId), [&] {
        // The engine's model of the file is built anew for every run.
        recordeval::ScannedFile scanned(file.object, file.handle, file.size);
        recordeval::RecordOutcome outcome = recordeval::EvaluateRecord(scanned, record);
        confirmed = outcome.applies && outcome.verdict == 1 ? 1 : 0;
        const RecordCheck check = record.check;  // a copy: the record is packed
        if (outcome.checked) called.insert(check);
        return confirmed;
      }));
      positives += confirmed;
    }
    // Every check alone as well, whether or not the file meets its record's
    // conditions, with the arguments an engine passes.
    std::set<RecordCheck> swept;
    for (uint32_t r = 0; r < count_; ++r) {
      const DetectionRecord& record = *table_[r];
      const RecordCheck check = record.check;  // a copy: the record is packed
      if (!check || !swept.insert(check).second) continue;
      add(SweepAllocations(path + ": check of record " + std::to_string(record.detectionId), [&] {
        recordeval::ScannedFile scanned(file.object, file.handle, file.size);
        char name[recordeval::kNameBufferSize] = {};
        return check(0, file.object, file.handle, static_cast<uint32_t>(file.size), 0, 0,
                            0, scanned.image(), 0, record.detectionId, 0, name, 0, 0, 0, 0, 0);
      }));
    }
  }
  EXPECT_GT(positives, 0) << "no fixture meets a record: the checks' failure paths went untried";
  EXPECT_GT(total.sites, 0);
  std::printf("%zu checks reached through their records' conditions\n", called.size());
  std::printf("%d allocation sites failed over %zu files, %d of them still answered in full; "
              "%d confirmed detections\n",
              total.sites, files.size(), total.answered, positives);
}

vxtest::Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return vxtest::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const vxtest::Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(ScanSweep, RepairOfAnInfectedFile) {
  // Each run repairs a fresh copy of the infected file. A run whose
  // allocation failed answers 0 or the full answer, and leaves the file
  // either as it was or repaired as without the failure: never half done.
  const vxtest::Infection infection = vxtest::Infect(vxtest::SmallHost());
  const std::string path = fs::temp_directory_path() / ("vx_sweep_repair_" + std::to_string(getpid()));
  auto repair = [&](int32_t* code) {
    WriteBytes(path, infection.file);
    return module_->heurClean(path.c_str(), 0, 0, 0, 7422, 0, 147, code, 0);
  };
  int32_t code = 0;
  ASSERT_EQ(repair(&code), 1);
  ASSERT_EQ(code, 1999);
  const vxtest::Bytes repaired = ReadBytes(path);
  ASSERT_NE(repaired, infection.file);

  // The answer is the result code: 1999 repaired, 1998 the repair failed
  // (the clean answer of a failure), anything else a fault.
  const Swept swept = SweepAllocations("repair", [&] {
    int32_t result = 0;
    const int32_t handled = repair(&result);
    const vxtest::Bytes after = ReadBytes(path);
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(after == (result == 1999 ? repaired : infection.file))
        << "result " << result << " but the file is " << (after == repaired ? "repaired" : "not")
        << (after == infection.file ? " (untouched)" : " (changed)");
    return result == 1999 ? 1 : result == 1998 ? 0 : -1;
  });
  std::remove(path.c_str());
  EXPECT_GT(swept.sites, 0) << "the repair allocates nothing to fail";
  std::printf("repair: %d allocation sites failed, %d still answered in full\n", swept.sites,
              swept.answered);
}

}  // namespace

// Start-up, shut-down and the thin exports of the module, driven through the
// loaded module as an engine drives it. Every undo path of start-up is forced
// by fault injection in the platform stand-ins, and after each failure the
// process must hold exactly what it held before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/zazavoz/zazavoz_test.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "tests/support/loaded_module.h"

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the process holds; compared before and after a start-up attempt.
struct Holdings {
  int32_t allocations = ZvTestLiveAllocations();
  int32_t modules = ZvTestLoadedModules();
  int32_t serviceTables = ZvTestLiveServiceTables();
  int32_t fileObjects = ZazavozTestLiveObjects();
  int32_t handles = ZazavozTestOpenHandles();
  bool operator==(const Holdings&) const = default;
};

void PrintTo(const Holdings& h, std::ostream* os) {
  *os << "{allocations " << h.allocations << ", modules " << h.modules << ", tables "
      << h.serviceTables << ", objects " << h.fileObjects << ", handles " << h.handles << "}";
}

class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logDir_ = new fs::path(fs::temp_directory_path() / ("frame-log-" + std::to_string(getpid())));
    fs::create_directories(*logDir_);
    setenv("VX_LOG_DIR", logDir_->c_str(), 1);
    module_ = new LoadedModule();
  }
  static void TearDownTestSuite() {
    delete module_;
    fs::remove_all(*logDir_);
    delete logDir_;
  }
  void SetUp() override {
    ZvTestReset();
    ZazavozTestFailCreate(0);
    fs::remove(LogFile());
  }
  void TearDown() override {
    ZvTestReset();
    ZazavozTestFailCreate(0);
  }

  static fs::path LogFile() { return *logDir_ / "kvdebug.log"; }
  static LoadedModule& M() { return *module_; }

  // Runs LibInit with stderr captured; returns its result.
  int32_t InitCapturing(std::string* console) {
    testing::internal::CaptureStderr();
    int32_t result = M().libInit();
    *console = testing::internal::GetCapturedStderr();
    return result;
  }

  static LoadedModule* module_;
  static fs::path* logDir_;
};

LoadedModule* FrameTest::module_ = nullptr;
fs::path* FrameTest::logDir_ = nullptr;

TEST_F(FrameTest, CountsUsersAndTearsDownAtZero) {
  Holdings before;
  ASSERT_EQ(M().libInit(), 1);
  EXPECT_EQ(M().libInit(), 2);
  EXPECT_EQ(M().libDeinit(), 1);
  // Still started: the real-type export answers (no detection) without failing on a bad handle.
  DetectionResult result = {7, 7, 7};
  EXPECT_EQ(M().getRealTypeByContents(0, -1, 0, 0, 0, &result), 0);
  EXPECT_EQ(M().libDeinit(), 0);
  EXPECT_EQ(Holdings(), before);
}

TEST_F(FrameTest, DeinitWithoutUserReportsMismatch) {
  Holdings before;
  testing::internal::CaptureStderr();
  EXPECT_EQ(M().libDeinit(), 0);
  std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(console, "\nvoridev1.dll: Error LibInit LibDeinit mismatched.");
  EXPECT_EQ(ReadWhole(LogFile()), "voridev1.dll: Error LibInit LibDeinit mismatched.\n");
  EXPECT_EQ(Holdings(), before);
  // The count stayed at 0: the next start-up is a first one.
  ASSERT_EQ(M().libInit(), 1);
  EXPECT_EQ(M().libDeinit(), 0);
}

TEST_F(FrameTest, ExportsCheckTheirPointers) {
  DetectionRecord** table = nullptr;
  uint32_t count = 99;
  EXPECT_EQ(M().heurGetDetectionInfo(nullptr, &count), 0);
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(M().heurGetDetectionInfo(&table, nullptr), 0);
  EXPECT_EQ(table, nullptr);
  ASSERT_EQ(M().heurGetDetectionInfo(&table, &count), 1);
  DetectionRecord** again = nullptr;
  ASSERT_EQ(M().heurGetDetectionInfo(&again, &count), 1);
  EXPECT_EQ(again, table);

  // Stopped: the real-type export answers 0 and leaves the result alone.
  DetectionResult result = {1, 2, 3};
  EXPECT_EQ(M().getRealTypeByContents(0, 0, 0, 100, 0, &result), 0);
  EXPECT_EQ(result.id, 1u);
  // Stopped, the cleaning export has no file-wrap object to open with: a file
  // that it would answer for once started (7463, 175: 1 with 2000) cannot be
  // opened.
  const fs::path plain = *logDir_ / "plain.bin";
  std::ofstream(plain) << "any file";
  int32_t code = 0x5A5A;
  EXPECT_EQ(M().heurClean(plain.c_str(), 0, 0, 0, 7463, 0, 175, &code, 0), 0);
  EXPECT_EQ(code, 1800);
  ASSERT_EQ(M().libInit(), 1);
  code = 0x5A5A;
  EXPECT_EQ(M().heurClean(plain.c_str(), 0, 0, 0, 7463, 0, 175, &code, 0), 1);
  EXPECT_EQ(code, 2000);
  EXPECT_EQ(M().getRealTypeByContents(0, 0, 0, 100, 0, nullptr), 0);
  // A null file-wrap object is refused before anything is read; the handle is
  // never looked at.
  EXPECT_EQ(M().getRealTypeByContentsNew(0, 12345, 0, 100, 0, nullptr, &result), 0);
  EXPECT_EQ(M().getRealTypeByContentsNew(0, 12345, 0, 100, 0, nullptr, nullptr), 0);
  EXPECT_EQ(result.id, 1u);
  EXPECT_EQ(M().libDeinit(), 0);
}

struct StartUpFault {
  const char* name;
  std::function<void()> arm;
  const char* console;  // the diagnostic printed, or "" for a silent failure
};

// One row per undo path of start-up, in start-up order.
const StartUpFault kFaults[] = {
    {"module directory unknown", [] { ZvTestFailModuleDirectory(1); }, ""},
    {"file SDK missing", [] { ZvTestFailModuleLoad("zazavoz.dll"); },
     "\nvoridev1.dll: Unable to load zazavoz.dll."},
    {"file SDK without CreateFileWrapObject", [] { ZvTestHideEntry("CreateFileWrapObject"); },
     "\nvoridev1.dll: Invalid zazavoz.dll."},
    {"file SDK without DeleteFileWrapObject", [] { ZvTestHideEntry("DeleteFileWrapObject"); },
     "\nvoridev1.dll: Invalid zazavoz.dll."},
    {"file-wrap object not created", [] { ZazavozTestFailCreate(1); }, ""},
    {"table A refused", [] { ZvTestFailServiceTable(0, 1); }, ""},
    {"table A null", [] { ZvTestFailServiceTable(0, 2); }, ""},
    {"table A smaller than announced", [] { ZvTestSupplyServiceSize(0, 787); }, ""},
    {"table A not initialised", [] { ZvTestFailServiceInitialise(1); }, ""},
    {"table B refused", [] { ZvTestFailServiceTable(1, 1); }, ""},
    {"table B null", [] { ZvTestFailServiceTable(1, 2); }, ""},
    {"table B smaller than announced", [] { ZvTestSupplyServiceSize(1, 251); }, ""},
    {"table C refused", [] { ZvTestFailServiceTable(2, 1); }, ""},
    {"table C null", [] { ZvTestFailServiceTable(2, 2); }, ""},
    {"table C smaller than announced", [] { ZvTestSupplyServiceSize(2, 207); }, ""},
    {"disassembler missing", [] { ZvTestFailModuleLoad("zivirara.dll"); }, ""},
    {"disassembler without its first entry", [] { ZvTestHideEntry("GetOffsetsFromBufferEx"); }, ""},
    {"disassembler without its last entry",
     [] { ZvTestHideEntry("GetPCODEDecodedInstructions"); }, ""},
};

TEST_F(FrameTest, EveryFailedStartUpLeavesNothingHeld) {
  for (const StartUpFault& fault : kFaults) {
    SCOPED_TRACE(fault.name);
    ZvTestReset();
    ZazavozTestFailCreate(0);
    fs::remove(LogFile());
    Holdings before;
    fault.arm();
    std::string console;
    EXPECT_EQ(InitCapturing(&console), 0);
    EXPECT_EQ(console, fault.console);
    std::string log = fs::exists(LogFile()) ? ReadWhole(LogFile()) : "";
    EXPECT_EQ(log, *fault.console ? std::string(fault.console + 1) + "\n" : "");
    EXPECT_EQ(Holdings(), before);
    // The stopped state is visible to the exports.
    DetectionResult result = {0, 0, 0};
    EXPECT_EQ(M().getRealTypeByContents(0, 0, 0, 0, 0, &result), 0);
    // And the next start-up starts from scratch.
    ZvTestReset();
    ZazavozTestFailCreate(0);
    EXPECT_EQ(M().libInit(), 1);
    EXPECT_EQ(M().libDeinit(), 0);
    EXPECT_EQ(Holdings(), before);
  }
}

TEST_F(FrameTest, TableAIsShutDownOnlyWhenItWasInitialised) {
  int32_t initialisedBefore = ZvTestServiceInitialised();
  ZvTestFailServiceTable(1, 1);
  EXPECT_EQ(M().libInit(), 0);
  // Initialised at step 5, shut down by the undo of step 6.
  EXPECT_EQ(ZvTestServiceInitialised(), initialisedBefore);
  ZvTestReset();
  ZvTestFailServiceInitialise(1);
  EXPECT_EQ(M().libInit(), 0);
  EXPECT_EQ(ZvTestServiceInitialised(), initialisedBefore);
}

TEST_F(FrameTest, EveryFailedAllocationDuringStartUpIsUndone) {
  // Fail the first, second, ... allocation of start-up until one start-up
  // gets through without meeting the injected failure.
  for (int32_t nth = 1; nth < 200; ++nth) {
    SCOPED_TRACE(nth);
    ZvTestReset();
    Holdings before;
    ZvTestFailAllocation(nth);
    int32_t started = M().libInit();
    if (started) {
      EXPECT_EQ(M().libDeinit(), 0);
      EXPECT_EQ(Holdings(), before);
      EXPECT_LT(ZvTestAllocationCount(), nth) << "a start-up met a failed allocation and went on";
      return;
    }
    EXPECT_EQ(Holdings(), before);
  }
  FAIL() << "start-up never got through";
}

// A module directory of our own, holding the sibling modules but perhaps no
// index, handed to the module by the platform in place of the real one.
class ModuleDirectoryCopy {
 public:
  explicit ModuleDirectoryCopy(bool withIndex) {
    dir_ = fs::temp_directory_path() / ("frame-moddir-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    fs::path real = ModuleDirectory();
    for (const char* lib : {"libzazavoz.so", "libzivirara.so"})
      fs::create_symlink(real / lib, dir_ / lib);
    if (withIndex) fs::create_symlink(real / "pubdir.inx", dir_ / "pubdir.inx");
    // The platform answers with a trailing backslash.
    ZvTestOverrideModuleDirectory((dir_.string() + "\\").c_str());
  }
  ~ModuleDirectoryCopy() {
    ZvTestOverrideModuleDirectory(nullptr);
    fs::remove_all(dir_);
  }

 private:
  fs::path dir_;
};

TEST_F(FrameTest, StartUpNeedsTheIndexBesideTheModule) {
  Holdings before;
  {
    ModuleDirectoryCopy copy(/*withIndex=*/false);
    std::string console;
    EXPECT_EQ(InitCapturing(&console), 0);
    EXPECT_EQ(console, "");
    EXPECT_EQ(Holdings(), before);
  }
  {
    ModuleDirectoryCopy copy(/*withIndex=*/true);
    EXPECT_EQ(M().libInit(), 1);
    EXPECT_EQ(M().libDeinit(), 0);
  }
  EXPECT_EQ(Holdings(), before);
}

TEST_F(FrameTest, ModuleDirectoryTooLongForTheFileNameFailsCleanly) {
  Holdings before;
  // 1020 characters: the directory fits its buffer, the path of the file SDK
  // does not.
  std::string longDir = "/" + std::string(1018, 'd') + "\\";
  ZvTestOverrideModuleDirectory(longDir.c_str());
  std::string console;
  EXPECT_EQ(InitCapturing(&console), 0);
  EXPECT_EQ(console, "\nvoridev1.dll: Unable to load zazavoz.dll.");
  ZvTestOverrideModuleDirectory(nullptr);
  EXPECT_EQ(Holdings(), before);
}

}  // namespace

// The index is mandatory for start-up: the module, loaded as an engine loads
// it, starts with the shipped index and refuses a module directory whose
// index is missing or bad, holding nothing afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/zazavoz/zazavoz_test.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "tests/pubindex/index_fixture.h"
#include "tests/support/loaded_module.h"

namespace fs = std::filesystem;

namespace {

pubtest::File ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return pubtest::File(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A module directory with the sibling modules and the given index bytes,
// handed to the module by the platform in place of the real one.
class ModuleDirectoryWith {
 public:
  explicit ModuleDirectoryWith(const pubtest::File* index) {
    dir_ = fs::temp_directory_path() / ("pubidx-moddir-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    PlaceSiblingModules(dir_);
    if (index) {
      std::ofstream out(dir_ / "pubdir.inx", std::ios::binary);
      out.write(reinterpret_cast<const char*>(index->data()), static_cast<std::streamsize>(index->size()));
    }
    ZvTestOverrideModuleDirectory((dir_.string() + "\\").c_str());
  }
  ~ModuleDirectoryWith() {
    ZvTestOverrideModuleDirectory(nullptr);
    fs::remove_all(dir_);
  }

 private:
  fs::path dir_;
};

struct Holdings {
  int32_t allocations = ZvTestLiveAllocations();
  int32_t modules = ZvTestLoadedModules();
  int32_t handles = ZazavozTestOpenHandles();
  int32_t objects = ZazavozTestLiveObjects();
  bool operator==(const Holdings&) const = default;
};

TEST(StartUpTest, StartsWithTheShippedIndexAndRefusesABadOne) {
  LoadedModule module;
  const pubtest::File shipped = ReadFile(fs::path(ModuleDirectory()) / "pubdir.inx");
  ASSERT_FALSE(shipped.empty()) << "the build ships no pubdir.inx";
  ZvTestReset();
  Holdings before;

  ASSERT_EQ(module.libInit(), 1);
  EXPECT_EQ(module.libDeinit(), 0);
  EXPECT_EQ(Holdings(), before);

  pubtest::File corrupt = shipped;
  corrupt.back() ^= 0x01;  // last entry byte: the checksum no longer holds
  pubtest::File truncated(shipped.begin(), shipped.end() - 1);
  pubtest::File wrongVendor = shipped;
  wrongVendor[pubdir::kVendorOffset] ^= 0x20;
  const std::vector<const pubtest::File*> indexes = {nullptr, &corrupt, &truncated, &wrongVendor,
                                                     &shipped};
  for (const pubtest::File* index : indexes) {
    ModuleDirectoryWith dir(index);
    int32_t started = module.libInit();
    if (index == &shipped) {
      EXPECT_EQ(started, 1) << "the shipped index, copied elsewhere";
      EXPECT_EQ(module.libDeinit(), 0);
    } else {
      EXPECT_EQ(started, 0);
      DetectionResult result{};
      EXPECT_EQ(module.getRealTypeByContents(0, 1, 0, 0, 0, &result), 0);
    }
    EXPECT_EQ(Holdings(), before);
  }
}

}  // namespace

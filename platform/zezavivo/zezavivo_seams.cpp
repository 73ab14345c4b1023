// The test controls of zezavivo_test.h, in the test build of PlatformLib
// alone (VX_TEST_SEAMS): counters of what the module holds, and single
// platform calls made to fail, so that every undo path of start-up can be
// driven. The platform services ask for them through zezavivo_seams.h.
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/zezavivo/host_services.h"
#include "platform/zezavivo/zezavivo_seams.h"
#include "platform/zezavivo/zezavivo_test.h"

namespace {

// The controls are set by tests between calls; the mutex only keeps the
// strings intact should a test set them while another thread loads modules.
std::mutex gControlMutex;
// The flag beside each string, not the string's contents, tells whether that control is on. Flag
// and string change together under gControlMutex, so a reader never pairs a new flag with an old
// string.
std::string gOverrideDirectory;
bool gHasOverrideDirectory = false;
std::string gFailLoadName;
bool gHasFailLoadName = false;
std::string gHiddenEntry;
bool gHasHiddenEntry = false;

std::atomic<int32_t> gFailModuleDirectory{0};
std::atomic<int32_t> gLiveAllocations{0};
std::atomic<int32_t> gAllocationCount{0};
// Counts down to the allocation that is to fail; 0 = none pending.
std::atomic<int32_t> gFailCountdown{0};
std::atomic<int32_t> gLoadedModules{0};
std::atomic<int32_t> gLiveServiceTables{0};
std::atomic<int32_t> gServiceInitialised{0};
std::atomic<int32_t> gFailServiceInitialise{0};
// Indexed by table, 0 to 2. Zero is a size that can be written back, so the idle value here has to
// be -1, while the failure codes below use 0 for idle.
std::atomic<int32_t> gSupplySize[3] = {-1, -1, -1};
std::atomic<int32_t> gFailServiceTable[3] = {0, 0, 0};

// Folds ASCII letters only, by setting bit 0x20: 'Z' (0x5A) becomes 'z' (0x7A). Other bytes must
// be equal as they stand, whatever the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x | 0x20);
    if (y >= 'A' && y <= 'Z') y = char(y | 0x20);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

namespace seams {

// Has a side effect, so an allocation function must ask exactly once per request. After
// ZvTestFailAllocation(3) the calls find 3, 2 and 1; the third returns true and leaves 0, so later
// requests succeed again.
bool AllocationFails() {
  gAllocationCount.fetch_add(1, std::memory_order_relaxed);
  int32_t left = gFailCountdown.load();
  while (left > 0) {
    // The exchange lets just one thread take each step of the countdown and keeps it from going
    // below 0. When it fails, it reloads left and the loop tests the new value.
    if (gFailCountdown.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

void CountAllocations(int32_t delta) { gLiveAllocations.fetch_add(delta); }

bool ModuleLoadRefused(const char* path) {
  std::lock_guard<std::mutex> lock(gControlMutex);
  return gHasFailLoadName && EqualsNoCase(hostsvc::LastComponent(path), gFailLoadName);
}

void CountModules(int32_t delta) { gLoadedModules.fetch_add(delta); }

// Unlike the module name above, the entry name is compared with its case.
bool EntryHidden(const char* name) {
  std::lock_guard<std::mutex> lock(gControlMutex);
  return gHasHiddenEntry && gHiddenEntry == name;
}

bool ModuleDirectoryFails() { return gFailModuleDirectory.load() != 0; }

bool ModuleDirectoryOverride(std::string* directory) {
  std::lock_guard<std::mutex> lock(gControlMutex);
  // The string is copied while the lock is held; without an override the caller's string stays
  // untouched.
  if (gHasOverrideDirectory) *directory = gOverrideDirectory;
  return gHasOverrideDirectory;
}

// which is not checked here or in the next hook: the caller must pass 0 to 2.
int32_t ServiceTableFailure(int which) { return gFailServiceTable[which].load(); }
int32_t ServiceTableSupply(int which) { return gSupplySize[which].load(); }
void CountServiceTables(int32_t delta) { gLiveServiceTables.fetch_add(delta); }
bool ServiceInitialiseFails() { return gFailServiceInitialise.load() != 0; }
void CountInitialised(int32_t delta) { gServiceInitialised.fetch_add(delta); }

}  // namespace seams

extern "C" {

int32_t ZvTestLiveAllocations(void) { return gLiveAllocations.load(); }
// A new call replaces a countdown still pending; a negative nth turns it off like 0.
void ZvTestFailAllocation(int32_t nth) { gFailCountdown.store(nth > 0 ? nth : 0); }
int32_t ZvTestAllocationCount(void) { return gAllocationCount.load(); }
int32_t ZvTestLoadedModules(void) { return gLoadedModules.load(); }

void ZvTestFailModuleLoad(const char* fileName) {
  std::lock_guard<std::mutex> lock(gControlMutex);
  gHasFailLoadName = fileName != nullptr;
  gFailLoadName = fileName ? fileName : "";
}

void ZvTestHideEntry(const char* entryName) {
  std::lock_guard<std::mutex> lock(gControlMutex);
  gHasHiddenEntry = entryName != nullptr;
  gHiddenEntry = entryName ? entryName : "";
}

void ZvTestSupplyServiceSize(int32_t which, int32_t size) {
  if (which < 0 || which > 2) return;
  gSupplySize[which].store(size < 0 ? -1 : size);
}

void ZvTestFailServiceTable(int32_t which, int32_t fail) {
  if (which < 0 || which > 2) return;
  // Stored as given; ObtainServiceTable acts on 1 and 2 and treats other values as normal.
  gFailServiceTable[which].store(fail);
}

void ZvTestFailServiceInitialise(int32_t fail) { gFailServiceInitialise.store(fail); }
int32_t ZvTestLiveServiceTables(void) { return gLiveServiceTables.load(); }
int32_t ZvTestServiceInitialised(void) { return gServiceInitialised.load(); }

void ZvTestOverrideModuleDirectory(const char* directory) {
  std::lock_guard<std::mutex> lock(gControlMutex);
  gHasOverrideDirectory = directory != nullptr;
  gOverrideDirectory = directory ? directory : "";
}

void ZvTestFailModuleDirectory(int32_t fail) { gFailModuleDirectory.store(fail); }

// The live counts stay because blocks, modules and tables may still be held: zeroing them would
// send the counts negative at the later releases.
void ZvTestReset(void) {
  {
    // The lock covers the strings and their flags; the atomics below are cleared one by one, so
    // the reset as a whole is not a single step for other threads.
    std::lock_guard<std::mutex> lock(gControlMutex);
    gHasOverrideDirectory = false;
    gOverrideDirectory.clear();
    gHasFailLoadName = false;
    gFailLoadName.clear();
    gHasHiddenEntry = false;
    gHiddenEntry.clear();
  }
  gFailModuleDirectory.store(0);
  gAllocationCount.store(0);
  gFailCountdown.store(0);
  gFailServiceInitialise.store(0);
  for (int i = 0; i < 3; ++i) {
    gSupplySize[i].store(-1);
    gFailServiceTable[i].store(0);
  }
}

}  // extern "C"

// PlatformLib stand-in: module directory and module loading, the debug-log
// writer, counted memory and the three service tables, with the test controls
// of zezavivo_test.h. What the host itself does (find a module's file, load
// modules, append to a file) is in host_services.h.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "frame/platform.h"
#include "platform/zezavivo/host_services.h"
#include "platform/zezavivo/zezavivo_test.h"

namespace {

// ---- test controls ----
// The controls are set by tests between calls; the mutex only keeps the
// strings intact should a test set them while another thread loads modules.
std::mutex gControlMutex;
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
std::atomic<int32_t> gSupplySize[3] = {-1, -1, -1};
std::atomic<int32_t> gFailServiceTable[3] = {0, 0, 0};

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

// Copies text into buffer when text and its terminator fit.
int32_t CopyOut(const std::string& text, char* buffer, uint32_t capacity) {
  if (!buffer || capacity == 0 || text.size() >= capacity) return 0;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 1;
}

// True when this allocation is the one a test asked to fail.
bool AllocationShouldFail() {
  gAllocationCount.fetch_add(1, std::memory_order_relaxed);
  int32_t left = gFailCountdown.load();
  while (left > 0) {
    if (gFailCountdown.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

// ---- service tables ----
int32_t ServiceNothing() { return 0; }

int32_t ServiceInitialise(FileWrapObject* object, uint32_t) {
  if (!object || gFailServiceInitialise.load()) return 0;
  gServiceInitialised.fetch_add(1);
  return 1;
}

int32_t ServiceShutdown() {
  gServiceInitialised.fetch_sub(1);
  return 1;
}

// The table is zero-filled and then every whole pointer slot is given a
// function, so that whichever slot a caller takes it calls something
// harmless. It always has room for the initialise and shut-down slots.
int32_t ObtainServiceTable(int which, void** table, uint32_t* size) {
  if (!table || !size) return 0;
  int32_t fail = gFailServiceTable[which].load();
  if (fail == 1) return 0;
  if (fail == 2) {
    *table = nullptr;
    return 1;
  }
  uint32_t wanted = *size;
  int32_t supplyOverride = gSupplySize[which].load();
  uint32_t supplied = supplyOverride >= 0 ? uint32_t(supplyOverride) : wanted;
  uint32_t bytes = wanted > supplied ? wanted : supplied;
  constexpr uint32_t kMinimumSlots = kServiceShutdownSlot + 1;
  if (bytes < kMinimumSlots * sizeof(void*)) bytes = kMinimumSlots * sizeof(void*);
  if (bytes > 0x1000000) return 0;  // no real table is this large
  uint32_t slots = bytes / sizeof(void*);
  void** block = static_cast<void**>(std::calloc(slots + 1, sizeof(void*)));
  if (!block) return 0;
  for (uint32_t i = 0; i < slots; ++i) block[i] = reinterpret_cast<void*>(&ServiceNothing);
  if (which == 0) {
    block[kServiceInitialiseSlot] = reinterpret_cast<void*>(&ServiceInitialise);
    block[kServiceShutdownSlot] = reinterpret_cast<void*>(&ServiceShutdown);
  }
  gLiveServiceTables.fetch_add(1);
  *table = block;
  *size = supplied;
  return 1;
}

void ReleaseServiceTable(void* table) {
  if (!table) return;
  std::free(table);
  gLiveServiceTables.fetch_sub(1);
}

}  // namespace

extern "C" {

// The caller's own module is found from the return address, so the function
// must never be inlined into a caller or merged into another frame.
__attribute__((noinline)) int32_t ZvModuleDirectory(const char* /*moduleFileName*/, char* buffer,
                                                    uint32_t capacity) {
  // One byte back from the return address lies inside the call instruction,
  // so a call that ends its module's code still finds that module.
  const char* caller = static_cast<const char*>(__builtin_return_address(0)) - 1;
  if (gFailModuleDirectory.load()) return 0;
  {
    std::lock_guard<std::mutex> lock(gControlMutex);
    if (gHasOverrideDirectory) return CopyOut(gOverrideDirectory, buffer, capacity);
  }
  std::string file = hostsvc::ModuleFileOf(caller);
  if (file.empty()) return 0;
  // The directory is everything before the last separator ("" for a module
  // in the root of a POSIX host, whose answer "\\" maps back to "/"), then
  // the backslash.
  size_t cut = file.find_last_of(hostsvc::kSeparators);
  if (cut == std::string::npos) return CopyOut(".\\", buffer, capacity);
  if (!buffer || capacity < 2 || cut > capacity - 2) return 0;
  std::memcpy(buffer, file.data(), cut);
  buffer[cut] = '\\';
  buffer[cut + 1] = 0;
  return 1;
}

void* ZvLoadModule(const char* path) {
  if (!path) return nullptr;
  {
    std::lock_guard<std::mutex> lock(gControlMutex);
    if (gHasFailLoadName && EqualsNoCase(hostsvc::LastComponent(path), gFailLoadName))
      return nullptr;
  }
  void* module = hostsvc::LoadModule(path);
  if (module) gLoadedModules.fetch_add(1);
  return module;
}

int32_t ZvUnloadModule(void* module) {
  if (!module) return 0;
  if (!hostsvc::UnloadModule(module)) return 0;
  gLoadedModules.fetch_sub(1);
  return 1;
}

void* ZvModuleEntry(void* module, const char* name) {
  if (!module || !name) return nullptr;
  {
    std::lock_guard<std::mutex> lock(gControlMutex);
    if (gHasHiddenEntry && gHiddenEntry == name) return nullptr;
  }
  return hostsvc::ModuleEntry(module, name);
}

int32_t ZvAppendLogLine(const char* logPath, const char* text) {
  if (!logPath || !text) return 0;
  // One write per line, so that lines from several writers never interleave.
  return hostsvc::AppendToLog(logPath, std::string(text) + "\n");
}

void* ZvAllocate(uint32_t size, uint32_t, uint32_t, uint32_t, uint32_t) {
  if (AllocationShouldFail()) return nullptr;
  // A zero-byte request still gets a block of its own, so that it can be
  // told from a failure and freed like any other.
  void* block = std::malloc(size ? size : 1);
  if (block) gLiveAllocations.fetch_add(1);
  return block;
}

void* ZvAllocateZeroed(uint32_t count, uint32_t elementSize, uint32_t, uint32_t, uint32_t,
                       uint32_t) {
  if (AllocationShouldFail()) return nullptr;
  if (elementSize != 0 && count > UINT32_MAX / elementSize) return nullptr;
  uint32_t bytes = count * elementSize;
  void* block = std::calloc(bytes ? bytes : 1, 1);
  if (block) gLiveAllocations.fetch_add(1);
  return block;
}

void ZvFree(void* block) {
  if (!block) return;
  std::free(block);
  gLiveAllocations.fetch_sub(1);
}

int32_t ZvObtainServiceTableA(void** table, uint32_t* size, uint32_t) {
  return ObtainServiceTable(0, table, size);
}
void ZvReleaseServiceTableA(void* table) { ReleaseServiceTable(table); }
int32_t ZvObtainServiceTableB(void** table, uint32_t* size, uint32_t) {
  return ObtainServiceTable(1, table, size);
}
void ZvReleaseServiceTableB(void* table) { ReleaseServiceTable(table); }
int32_t ZvObtainServiceTableC(void** table, uint32_t* size, uint32_t) {
  return ObtainServiceTable(2, table, size);
}
void ZvReleaseServiceTableC(void* table) { ReleaseServiceTable(table); }

// The delete operation of FileSdkLib takes the path as the module has it, so
// the prepared form is a checked copy.
int32_t ZvPathForDeletion(char* buffer, uint32_t capacity, const char* path) {
  if (!path) return 0;
  size_t length = strnlen(path, capacity);
  if (!buffer || length >= capacity) return 0;
  std::memcpy(buffer, path, length + 1);
  return 1;
}

// ---- test controls ----

int32_t ZvTestLiveAllocations(void) { return gLiveAllocations.load(); }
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

void ZvTestReset(void) {
  {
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

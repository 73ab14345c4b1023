// PlatformLib stand-in: module directory and module loading, the debug-log
// writer, memory and the three service tables. The test controls of
// zezavivo_test.h reach them through the hooks of zezavivo_seams.h. What the
// host itself does (find a module's file, load modules, append to a file) is
// in host_services.h.
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/platform.h"
#include "platform/zezavivo/host_services.h"
#include "platform/zezavivo/zezavivo_seams.h"

namespace {

// Copies text into buffer when text and its terminator fit.
int32_t CopyOut(const std::string& text, char* buffer, uint32_t capacity) {
  if (!buffer || capacity == 0 || text.size() >= capacity) return 0;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 1;
}

// ---- service tables ----
int32_t ServiceNothing() { return 0; }

int32_t ServiceInitialise(FileWrapObject* object, uint32_t) {
  if (!object || seams::ServiceInitialiseFails()) return 0;
  seams::CountInitialised(1);
  return 1;
}

int32_t ServiceShutdown() {
  seams::CountInitialised(-1);
  return 1;
}

// The table is zero-filled and then every whole pointer slot is given a
// function, so that whichever slot a caller takes it calls something
// harmless. It always has room for the initialise and shut-down slots.
int32_t ObtainServiceTable(int which, void** table, uint32_t* size) {
  if (!table || !size) return 0;
  int32_t fail = seams::ServiceTableFailure(which);
  if (fail == 1) return 0;
  if (fail == 2) {
    *table = nullptr;
    return 1;
  }
  uint32_t wanted = *size;
  int32_t supplyOverride = seams::ServiceTableSupply(which);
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
  seams::CountServiceTables(1);
  *table = block;
  *size = supplied;
  return 1;
}

void ReleaseServiceTable(void* table) {
  if (!table) return;
  std::free(table);
  seams::CountServiceTables(-1);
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
  if (seams::ModuleDirectoryFails()) return 0;
  if (std::string directory; seams::ModuleDirectoryOverride(&directory))
    return CopyOut(directory, buffer, capacity);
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
  if (seams::ModuleLoadRefused(path)) return nullptr;
  void* module = hostsvc::LoadModule(path);
  if (module) seams::CountModules(1);
  return module;
}

int32_t ZvUnloadModule(void* module) {
  if (!module) return 0;
  if (!hostsvc::UnloadModule(module)) return 0;
  seams::CountModules(-1);
  return 1;
}

void* ZvModuleEntry(void* module, const char* name) {
  if (!module || !name) return nullptr;
  if (seams::EntryHidden(name)) return nullptr;
  return hostsvc::ModuleEntry(module, name);
}

int32_t ZvAppendLogLine(const char* logPath, const char* text) {
  if (!logPath || !text) return 0;
  // One write per line, so that lines from several writers never interleave.
  return hostsvc::AppendToLog(logPath, std::string(text) + "\n");
}

void* ZvAllocate(uint32_t size, uint32_t, uint32_t, uint32_t, uint32_t) {
  if (seams::AllocationFails()) return nullptr;
  // A zero-byte request still gets a block of its own, so that it can be
  // told from a failure and freed like any other.
  void* block = std::malloc(size ? size : 1);
  if (block) seams::CountAllocations(1);
  return block;
}

void* ZvAllocateZeroed(uint32_t count, uint32_t elementSize, uint32_t, uint32_t, uint32_t,
                       uint32_t) {
  if (seams::AllocationFails()) return nullptr;
  if (elementSize != 0 && count > UINT32_MAX / elementSize) return nullptr;
  uint32_t bytes = count * elementSize;
  void* block = std::calloc(bytes ? bytes : 1, 1);
  if (block) seams::CountAllocations(1);
  return block;
}

void ZvFree(void* block) {
  if (!block) return;
  std::free(block);
  seams::CountAllocations(-1);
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

}  // extern "C"

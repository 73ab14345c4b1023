// Start-up builds the module's process-wide state in a fixed order; every
// failing step undoes the steps before it in reverse order, so that a failed
// start-up leaves nothing held and a later one starts from scratch. Nothing
// here takes a lock: the engine must not run LibInit or LibDeinit concurrently
// with each other or with any other export.
#include "module/lifecycle.h"

#include <cstdio>
#include <cstring>

#include "frame/disasm.h"
#include "frame/module_state.h"
#include "frame/platform.h"
#include "pubindex/publisher_index.h"
#include "records/record_table.h"

namespace {

constexpr const char kLibraryName[] = "voridev1.dll";
constexpr const char kFileSdkName[] = "zazavoz.dll";
constexpr const char kDisasmName[] = "zivirara.dll";
constexpr const char kIndexName[] = "pubdir.inx";
constexpr const char kDebugLogPath[] = "c:\\kvdebug.log";
constexpr uint32_t kPathCapacity = 1024;

constexpr uint32_t kServiceASize = 788;
constexpr uint32_t kServiceBSize = 252;
constexpr uint32_t kServiceCSize = 208;

// The five DisasmLib entry points, resolved in this order; only the second is
// ever called.
constexpr const char* kDisasmEntryNames[5] = {
    "GetOffsetsFromBufferEx", "GetOffsetsFromBufferExUdi", "GetUdiInstructionsEx",
    "GetMSILDecodedInstructions", "GetPCODEDecodedInstructions"};
constexpr int kDisasmCallEntry = 1;

struct ModuleState {
  int32_t userCount;
  void* fileSdkModule;
  CreateFileWrapObjectFn createFileWrapObject;
  DeleteFileWrapObjectFn deleteFileWrapObject;
  FileWrapObject* ownFileWrapObject;
  void* serviceA;
  void* serviceB;
  void* serviceC;
  void* disasmModule;
  int32_t disasmLoaded;
  DisasmEntryFn disasmEntries[5];
  char moduleDirectory[kPathCapacity];
};

ModuleState state;

// Each diagnostic goes to the console and, with the same wording, to the
// debug log as one complete line.
void Diagnose(const char* consoleFormat, const char* logFormat, const char* moduleName) {
  TzConsolePrint(consoleFormat, kLibraryName, moduleName);
  char line[256];
  std::snprintf(line, sizeof line, logFormat, kLibraryName, moduleName);
  ZvAppendLogLine(kDebugLogPath, line);
}

// dir followed directly by name, in a buffer of kPathCapacity bytes. A
// directory too long to take the name fails instead of overflowing.
bool JoinPath(char (&out)[kPathCapacity], const char* dir, const char* name) {
  std::memset(out, 0, sizeof out);
  size_t dirLength = strnlen(dir, kPathCapacity);
  size_t nameLength = std::strlen(name);
  if (dirLength + nameLength >= kPathCapacity) return false;
  std::memcpy(out, dir, dirLength);
  std::memcpy(out + dirLength, name, nameLength);
  return true;
}

void UnloadFileSdk() {
  state.createFileWrapObject = nullptr;
  state.deleteFileWrapObject = nullptr;
  if (state.fileSdkModule) ZvUnloadModule(state.fileSdkModule);
  state.fileSdkModule = nullptr;
}

void* ServiceSlot(void* table, uint32_t slot) { return static_cast<void**>(table)[slot]; }

void UnloadDisasm() {
  PublishDisasmEntry(nullptr);
  for (DisasmEntryFn& entry : state.disasmEntries) entry = nullptr;
  if (state.disasmModule) ZvUnloadModule(state.disasmModule);
  state.disasmModule = nullptr;
  state.disasmLoaded = 0;
}

// How far start-up got: each stage names the last thing acquired.
enum class Held {
  kNothing,
  kFileSdk,        // step 2
  kOwnObject,      // step 3
  kServiceA,       // step 4: obtained, not yet initialised
  kServiceAReady,  // step 5
  kServiceB,       // step 6
  kServiceC,       // step 7
  kDisasm,         // step 8
};

// Gives back everything acquired up to and including stage `held`, in the
// reverse order of acquisition, clearing each reference it releases. Start-up
// failures and the last LibDeinit both end here, so every path releases the
// same things the same way.
void Release(Held held) {
  if (held >= Held::kDisasm) UnloadDisasm();
  if (held >= Held::kServiceC) {
    ZvReleaseServiceTableC(state.serviceC);
    state.serviceC = nullptr;
  }
  if (held >= Held::kServiceB) {
    ZvReleaseServiceTableB(state.serviceB);
    state.serviceB = nullptr;
  }
  if (held >= Held::kServiceAReady) {
    auto shutdown =
        reinterpret_cast<ServiceShutdownFn>(ServiceSlot(state.serviceA, kServiceShutdownSlot));
    if (shutdown) shutdown();
  }
  if (held >= Held::kServiceA) {
    ZvReleaseServiceTableA(state.serviceA);
    state.serviceA = nullptr;
  }
  if (held >= Held::kOwnObject) {
    if (state.ownFileWrapObject && state.deleteFileWrapObject)
      state.deleteFileWrapObject(state.ownFileWrapObject);
    state.ownFileWrapObject = nullptr;
    PublishOwnFileWrapObject(nullptr);
  }
  if (held >= Held::kFileSdk) UnloadFileSdk();
}

typedef int32_t (*ObtainFn)(void**, uint32_t*, uint32_t);
typedef void (*ReleaseFn)(void*);

// A table counts as obtained only when the call succeeds, the platform
// supplies at least the size announced and the pointer is set. A table that
// was handed out but is refused is given back, so nothing stays held.
void* ObtainServiceTable(ObtainFn obtain, ReleaseFn release, uint32_t wanted) {
  void* table = nullptr;
  uint32_t size = wanted;
  int32_t ok = obtain(&table, &size, 1);
  if (ok && size >= wanted && table) return table;
  if (ok && table) release(table);
  return nullptr;
}

// Loads DisasmLib and resolves its five entry points; on any failure nothing
// of it stays held.
bool LoadDisasm() {
  char path[kPathCapacity];
  if (!JoinPath(path, state.moduleDirectory, kDisasmName)) return false;
  state.disasmModule = ZvLoadModule(path);
  if (!state.disasmModule) return false;
  for (int i = 0; i < 5; ++i) {
    state.disasmEntries[i] =
        reinterpret_cast<DisasmEntryFn>(ZvModuleEntry(state.disasmModule, kDisasmEntryNames[i]));
    if (!state.disasmEntries[i]) {
      UnloadDisasm();
      return false;
    }
  }
  state.disasmLoaded = 1;
  PublishDisasmEntry(state.disasmEntries[kDisasmCallEntry]);
  return true;
}

bool LoadIndex() {
  char path[kPathCapacity];
  std::memset(path, 0, sizeof path);
  size_t length = strnlen(state.moduleDirectory, kPathCapacity);
  if (length >= kPathCapacity) return false;
  std::memcpy(path, state.moduleDirectory, length);
  if (length == 0 || path[length - 1] != '\\') {
    if (length + 1 >= kPathCapacity) return false;
    path[length++] = '\\';
  }
  if (length + sizeof kIndexName > kPathCapacity) return false;
  std::memcpy(path + length, kIndexName, sizeof kIndexName);
  return LoadPublisherIndex(path, state.ownFileWrapObject) == 1;
}

// The steps of start-up in order; on a failure, everything acquired so far is
// released and 0 returned.
int32_t StartUp() {
  // 1. The module's own directory.
  std::memset(state.moduleDirectory, 0, sizeof state.moduleDirectory);
  if (!ZvModuleDirectory(kLibraryName, state.moduleDirectory, kPathCapacity)) return 0;
  state.moduleDirectory[kPathCapacity - 1] = 0;

  // 2. FileSdkLib.
  char path[kPathCapacity];
  if (JoinPath(path, state.moduleDirectory, kFileSdkName)) state.fileSdkModule = ZvLoadModule(path);
  if (!state.fileSdkModule) {
    Diagnose("\n%s: Unable to load %s.", "%s: Unable to load %s.", kFileSdkName);
    return 0;
  }
  state.createFileWrapObject = reinterpret_cast<CreateFileWrapObjectFn>(
      ZvModuleEntry(state.fileSdkModule, "CreateFileWrapObject"));
  state.deleteFileWrapObject = reinterpret_cast<DeleteFileWrapObjectFn>(
      ZvModuleEntry(state.fileSdkModule, "DeleteFileWrapObject"));
  if (!state.createFileWrapObject || !state.deleteFileWrapObject) {
    Diagnose("\n%s: Invalid %s.", "%s: Invalid %s.", kFileSdkName);
    Release(Held::kFileSdk);
    return 0;
  }

  // 3. The module's own file-wrap object.
  if (!state.createFileWrapObject(&state.ownFileWrapObject) || !state.ownFileWrapObject) {
    state.ownFileWrapObject = nullptr;
    Release(Held::kFileSdk);
    return 0;
  }

  PublishOwnFileWrapObject(state.ownFileWrapObject);

  // 4, 5. Service table A, initialised with the module's file-wrap object.
  state.serviceA = ObtainServiceTable(ZvObtainServiceTableA, ZvReleaseServiceTableA, kServiceASize);
  if (!state.serviceA) {
    Release(Held::kOwnObject);
    return 0;
  }
  auto initialise =
      reinterpret_cast<ServiceInitialiseFn>(ServiceSlot(state.serviceA, kServiceInitialiseSlot));
  if (!initialise || !initialise(state.ownFileWrapObject, 0)) {
    Release(Held::kServiceA);
    return 0;
  }

  // 6, 7. Service tables B and C.
  state.serviceB = ObtainServiceTable(ZvObtainServiceTableB, ZvReleaseServiceTableB, kServiceBSize);
  if (!state.serviceB) {
    Release(Held::kServiceAReady);
    return 0;
  }
  state.serviceC = ObtainServiceTable(ZvObtainServiceTableC, ZvReleaseServiceTableC, kServiceCSize);
  if (!state.serviceC) {
    Release(Held::kServiceB);
    return 0;
  }

  // 8. DisasmLib.
  if (!LoadDisasm()) {
    Release(Held::kServiceC);
    return 0;
  }

  // 9. The record table; decodes its patterns once for the life of the module.
  PrepareDetectionRecords();

  // 10. The publisher index is mandatory.
  if (!LoadIndex()) {
    Release(Held::kDisasm);
    return 0;
  }

  // 11.
  state.userCount = 1;
  return 1;
}

}  // namespace

int32_t LibInitImpl() {
  if (state.userCount != 0) return ++state.userCount;
  return StartUp();
}

int32_t LibDeinitImpl() {
  if (state.userCount == 0) {
    Diagnose("\n%s: Error LibInit LibDeinit mismatched.", "%s: Error LibInit LibDeinit mismatched.",
             "");
    return 0;
  }
  if (--state.userCount != 0) return state.userCount;
  FreePublisherIndex();
  Release(Held::kDisasm);
  return 0;
}

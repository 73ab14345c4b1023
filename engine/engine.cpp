#include "engine/engine.h"

#include <algorithm>
#include <mutex>

#include "engine/module_folder.h"
#include "engine/module_platform.h"

ModulePlatform gModulePlatform;

namespace {

// The engines of the process that hold gModulePlatform, and the folder its
// PlatformLib came from: one allocator serves the model memory of every
// engine, so every engine of a process must stand on the same folder.
std::mutex gPlatformMutex;
int gPlatformUsers = 0;
std::string gPlatformHome;
// The started engines of the process. The module takes no lock and forbids
// LibInit and LibDeinit beside any other of its calls, so the engines share
// one start: the first engine's LibInit and the last one's LibDeinit, both
// under gPlatformMutex, run while no other engine is started, and so while
// nothing else of this process calls into the module.
int gModuleStarts = 0;

// Why an engine of home cannot run beside the process's others, or "".
std::string OtherFolderInUseLocked(const std::string& home) {
  if (gPlatformUsers == 0 || gPlatformHome == home) return "";
  return "this process already runs the module of " + gPlatformHome +
         ", and one process runs one module folder";
}

// The same, asked before anything is loaded.
std::string OtherFolderInUse(const std::string& home) {
  std::lock_guard<std::mutex> lock(gPlatformMutex);
  return OtherFolderInUseLocked(home);
}

template <typename Fn>
void Resolve(const HostLibrary& library, const char* name, Fn* out, uint32_t ordinal = 0) {
  *out = reinterpret_cast<Fn>(library.Entry(name, ordinal));
}

// The separator the directory is written with. On Windows a directory given
// with slashes is rewritten with backslashes, so that the paths the tool
// builds and prints ("<dir>\voridev1.dll", its --version) are in one style.
#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

}  // namespace

Engine::Engine(std::string moduleDirectory) : moduleDirectory_(std::move(moduleDirectory)) {
#ifdef _WIN32
  std::replace(moduleDirectory_.begin(), moduleDirectory_.end(), '/', kSeparator);
#endif
  if (!moduleDirectory_.empty() && moduleDirectory_.back() != kSeparator) moduleDirectory_ += kSeparator;
}

Engine::~Engine() {
  if (files_ && deleteFiles_) deleteFiles_(files_);
  if (started_) {
    std::lock_guard<std::mutex> lock(gPlatformMutex);
    if (--gModuleStarts == 0) libDeinit();
  }
  Unload();
}

void Engine::Unload() {
  if (holdsPlatform_) {
    std::lock_guard<std::mutex> lock(gPlatformMutex);
    if (--gPlatformUsers == 0) gModulePlatform = {};
    holdsPlatform_ = false;
  }
  createFiles_ = nullptr;
  deleteFiles_ = nullptr;
  libInit = nullptr;
  setVerdictObserver = nullptr;
  // The module first, then what it stands on.
  while (!libraries_.empty()) libraries_.pop_back();
}

const HostLibrary& Engine::Loaded(const char* module) const {
  const std::vector<ModuleLibrary>& pieces = ModuleLibraries();
  size_t i = 0;
  while (i + 1 < pieces.size() && std::string(pieces[i].module) != module) ++i;
  return libraries_[i];
}

bool Engine::Fail(const std::string& what) {
  std::string where = home_.empty() || home_ == moduleDirectory_ ||
                              RealPath(moduleDirectory_) + kSeparator == home_
                          ? moduleDirectory_
                          : moduleDirectory_ + " (its module library lies in " + home_ + ")";
  failure_ = "cannot start the module in " + where + ": " + what;
  return false;
}

bool Engine::Load() {
  // The module finds its siblings and its index in the folder its own file
  // lies in, links resolved: that folder is the one checked and loaded from.
  const std::vector<ModuleLibrary>& pieces = ModuleLibraries();
  home_ = RealFolderOf(moduleDirectory_ + LibraryFile(pieces.back().module));
  if (home_.empty()) home_ = moduleDirectory_;
  // Everything is checked before anything is loaded: the loader maps a file
  // cut short and dies of it, and LibInit says nothing of most failures.
  if (std::string why = CheckModuleFolder(home_); !why.empty()) return Fail(why);
  if (std::string why = OtherFolderInUse(home_); !why.empty()) return Fail(why);
  for (const ModuleLibrary& piece : pieces) {
    HostLibrary library;
    std::string error;
    if (!library.Load(home_ + LibraryFile(piece.module), &error))
      return Fail("the library " + LibraryLabel(piece.module) + " cannot be loaded: " + error);
    libraries_.push_back(std::move(library));
  }
  {
    std::lock_guard<std::mutex> lock(gPlatformMutex);
    if (std::string why = OtherFolderInUseLocked(home_); !why.empty()) return Fail(why);
    // The first engine resolves the entries; the later ones, of the same
    // folder, find them set, and the scans of the others read them unlocked.
    if (gPlatformUsers == 0) {
      const HostLibrary& platform = Loaded("zezavivo");
      Resolve(platform, "ZvAllocate", &gModulePlatform.allocate, 16);
      Resolve(platform, "ZvAllocateZeroed", &gModulePlatform.allocateZeroed, 17);
      Resolve(platform, "ZvFree", &gModulePlatform.free, 19);
      gPlatformHome = home_;
    }
    ++gPlatformUsers;
    holdsPlatform_ = true;
  }
  Resolve(Loaded("zazavoz"), "CreateFileWrapObject", &createFiles_);
  Resolve(Loaded("zazavoz"), "DeleteFileWrapObject", &deleteFiles_);
  const HostLibrary& module = Loaded("voridev1");
  Resolve(module, "LibInit", &libInit);
  Resolve(module, "LibDeinit", &libDeinit);
  Resolve(module, "HeurGetDetectionInfo", &heurGetDetectionInfo);
  Resolve(module, "GetRealTypeByContents", &getRealTypeByContents);
  Resolve(module, "GetRealTypeByContentsNew", &getRealTypeByContentsNew);
  Resolve(module, "HeurClean", &heurClean);
  // Optional: a module without it scans as well, only explains nothing.
  Resolve(module, "SetVerdictObserver", &setVerdictObserver);
  // The exports were read from the files; a loader that resolves none of
  // them has loaded something else.
  if (!gModulePlatform.allocate || !gModulePlatform.allocateZeroed || !gModulePlatform.free ||
      !createFiles_ || !deleteFiles_ || !libInit || !libDeinit || !heurGetDetectionInfo ||
      !getRealTypeByContents || !getRealTypeByContentsNew || !heurClean)
    return Fail("the loaded libraries lack exports their files list");
  return true;
}

std::string Engine::LibInitFailure() const {
  // The folder may have changed since it was checked.
  if (std::string why = CheckModuleFolder(home_); !why.empty()) return why;
  return "LibInit failed, though every library and pubdir.inx pass the tool's checks (the "
         "module's own lines above, if any, say why)";
}

bool Engine::Start() {
  if (started_) return true;
  if (libraries_.empty() && !Load()) {
    Unload();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(gPlatformMutex);
    if (gModuleStarts == 0 && libInit() < 1) return Fail(LibInitFailure());
    ++gModuleStarts;
  }
  started_ = true;
  if (!Files()) return Fail("zazavoz.dll gives no file-wrap object");
  return true;
}

FileWrapObject* Engine::NewFiles() {
  FileWrapObject* files = nullptr;
  if (!createFiles_ || !deleteFiles_ || !createFiles_(&files)) return nullptr;
  return files;
}

void Engine::DeleteFiles(FileWrapObject* files) {
  if (files && deleteFiles_) deleteFiles_(files);
}

FileWrapObject* Engine::Files() {
  if (!files_) files_ = NewFiles();
  return files_;
}

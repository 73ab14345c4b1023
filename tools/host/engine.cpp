/*
 * Loads two modules from one directory and resolves their exports into function pointers. Start
 * brings up the first and has to succeed before the public pointers are used; Files loads the
 * second on demand and does not depend on Start. The members record how far each got, and the
 * destructor reads them to undo just the steps that succeeded.
 */
#include "tools/host/engine.h"

#include <cstdio>

#include "frame/platform.h"

namespace {

template <typename Fn>
Fn Resolve(void* module, const char* name) {
  return reinterpret_cast<Fn>(ZvModuleEntry(module, name));
}

}  // namespace

Engine::Engine(std::string moduleDirectory) : moduleDirectory_(std::move(moduleDirectory)) {
  // "/opt/m" becomes "/opt/m/", so file names can simply be appended; an empty directory stays
  // empty, since a lone slash would mean the root.
  if (!moduleDirectory_.empty() && moduleDirectory_.back() != '/') moduleDirectory_ += '/';
}

Engine::~Engine() {
  // Both cleanup calls run code inside the loaded modules, so they must come before the unloads.
  if (started_ && libDeinit) libDeinit();
  if (files_ && deleteFiles_) deleteFiles_(files_);
  if (fileSdk_) ZvUnloadModule(fileSdk_);
  if (module_) ZvUnloadModule(module_);
}

bool Engine::Start() {
  if (started_) return true;
  if (!module_) {
    std::string path = moduleDirectory_ + "voridev1.dll";
    module_ = ZvLoadModule(path.c_str());
    if (!module_) {
      std::fprintf(stderr, "cannot load the module from %s\n", moduleDirectory_.c_str());
      return false;
    }
    libInit = Resolve<LibInitFn>(module_, "LibInit");
    libDeinit = Resolve<LibDeinitFn>(module_, "LibDeinit");
    heurGetDetectionInfo = Resolve<HeurGetDetectionInfoFn>(module_, "HeurGetDetectionInfo");
    getRealTypeByContents = Resolve<GetRealTypeByContentsFn>(module_, "GetRealTypeByContents");
    getRealTypeByContentsNew =
        Resolve<GetRealTypeByContentsNewFn>(module_, "GetRealTypeByContentsNew");
    heurClean = Resolve<HeurCleanFn>(module_, "HeurClean");
    if (!libInit || !libDeinit || !heurGetDetectionInfo || !getRealTypeByContents ||
        !getRealTypeByContentsNew || !heurClean) {
      std::fprintf(stderr, "the module in %s lacks an export\n", moduleDirectory_.c_str());
      return false;
    }
  }
  // A result below 1 leaves started_ false, so the destructor skips libDeinit.
  if (libInit() < 1) {
    std::fprintf(stderr, "LibInit failed (module directory %s)\n", moduleDirectory_.c_str());
    return false;
  }
  started_ = true;
  return true;
}

FileWrapObject* Engine::Files() {
  if (files_) return files_;
  if (!fileSdk_) {
    std::string path = moduleDirectory_ + "zazavoz.dll";
    fileSdk_ = ZvLoadModule(path.c_str());
    if (!fileSdk_) return nullptr;
  }
  auto create = Resolve<CreateFileWrapObjectFn>(fileSdk_, "CreateFileWrapObject");
  deleteFiles_ = Resolve<DeleteFileWrapObjectFn>(fileSdk_, "DeleteFileWrapObject");
  // On failure files_ is reset to null, so the next call tries again with the module already
  // loaded.
  if (!create || !deleteFiles_ || !create(&files_)) files_ = nullptr;
  return files_;
}

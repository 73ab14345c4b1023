// The built module, loaded the way an engine loads it: through PlatformLib's
// module loading from the module directory ($VX_MODULE_DIR), with its six
// exports resolved. Header-only, for tests that go through the exports.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "module/exports.h"
#include "frame/platform.h"

inline std::string ModuleDirectory() {
  const char* dir = std::getenv("VX_MODULE_DIR");
  if (!dir || !*dir) throw std::runtime_error("VX_MODULE_DIR is not set");
  return dir;
}

class LoadedModule {
 public:
  LoadedModule() {
    handle_ = ZvLoadModule((ModuleDirectory() + "/voridev1.dll").c_str());
    if (!handle_) throw std::runtime_error("cannot load the module from " + ModuleDirectory());
    Resolve(libInit, "LibInit");
    Resolve(libDeinit, "LibDeinit");
    Resolve(heurGetDetectionInfo, "HeurGetDetectionInfo");
    Resolve(getRealTypeByContents, "GetRealTypeByContents");
    Resolve(getRealTypeByContentsNew, "GetRealTypeByContentsNew");
    Resolve(heurClean, "HeurClean");
  }
  ~LoadedModule() { ZvUnloadModule(handle_); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  LibInitFn libInit = nullptr;
  LibDeinitFn libDeinit = nullptr;
  HeurGetDetectionInfoFn heurGetDetectionInfo = nullptr;
  GetRealTypeByContentsFn getRealTypeByContents = nullptr;
  GetRealTypeByContentsNewFn getRealTypeByContentsNew = nullptr;
  HeurCleanFn heurClean = nullptr;

 private:
  template <typename Fn>
  void Resolve(Fn& out, const char* name) {
    out = reinterpret_cast<Fn>(ZvModuleEntry(handle_, name));
    if (!out) throw std::runtime_error(std::string("the module lacks ") + name);
  }
  void* handle_ = nullptr;
};

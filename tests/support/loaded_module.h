// The built module, loaded the way an engine loads it: through PlatformLib's
// module loading from the module directory ($VX_MODULE_DIR), with its six
// exports and its diagnostic extension resolved. Header-only, for tests that
// go through the exports.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "module/exports.h"
#include "frame/platform.h"

inline std::string ModuleDirectory() {
  const char* dir = std::getenv("VX_MODULE_DIR");
  if (!dir || !*dir) throw std::runtime_error("VX_MODULE_DIR is not set");
  return dir;
}

// Puts the two sibling modules the module loads itself (zazavoz, zivirara)
// of the built module directory into dir, under their host file names:
// links on POSIX, copies on Windows (wine makes no symbolic links).
inline void PlaceSiblingModules(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  for (const char* name : {"zazavoz", "zivirara"}) {
#ifdef _WIN32
    const std::string file = std::string(name) + ".dll";
    fs::copy_file(fs::path(ModuleDirectory()) / file, dir / file,
                  fs::copy_options::overwrite_existing);
#else
    const std::string file = "lib" + std::string(name) + ".so";
    fs::create_symlink(fs::path(ModuleDirectory()) / file, dir / file);
#endif
  }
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
    Resolve(setVerdictObserver, "SetVerdictObserver");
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
  SetVerdictObserverFn setVerdictObserver = nullptr;  // the diagnostic extension

 private:
  template <typename Fn>
  void Resolve(Fn& out, const char* name) {
    out = reinterpret_cast<Fn>(ZvModuleEntry(handle_, name));
    if (!out) throw std::runtime_error(std::string("the module lacks ") + name);
  }
  void* handle_ = nullptr;
};

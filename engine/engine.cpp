#include "engine/engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "frame/platform.h"
#include "engine/pubdir_codec.h"

namespace {

template <typename Fn>
Fn Resolve(void* module, const char* name) {
  return reinterpret_cast<Fn>(ZvModuleEntry(module, name));
}

// The modules the directory must hold, by the names the module asks for
// without their ".dll". The platform loads "name.dll" from the file the build
// made of it, VX_LIBRARY_PREFIX name VX_LIBRARY_SUFFIX ("libname.so" on
// POSIX, "name.dll" on Windows); the build passes both parts in.
constexpr const char* kModules[] = {"voridev1", "zazavoz", "zivirara", "zezavivo", "tzsys"};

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
  if (started_ && libDeinit) libDeinit();
  if (files_ && deleteFiles_) deleteFiles_(files_);
  if (fileSdk_) ZvUnloadModule(fileSdk_);
  if (module_) ZvUnloadModule(module_);
}

std::string Engine::MissingPiece() const {
  struct stat st;
  // The folder is tested without the separator the tool appends: Windows'
  // stat refuses a folder named with one.
  std::string folder = moduleDirectory_;
  if (folder.size() > 1) folder.pop_back();
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "no such folder";
  for (const char* name : kModules) {
    std::string file = std::string(VX_LIBRARY_PREFIX) + name + VX_LIBRARY_SUFFIX;
    std::string host = moduleDirectory_ + file;
    if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return "the library " + file + " (" + name + ".dll) is missing";
  }
  std::string index = moduleDirectory_ + "pubdir.inx";
  if (lstat(index.c_str(), &st) != 0) return "the publisher index pubdir.inx is missing";
  if (stat(index.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return "pubdir.inx is not a regular file";
  std::ifstream in(index, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pubdir::Source source;
  std::string error;
  if (!pubdir::ReadIndex(bytes, &source, &error)) return "pubdir.inx is invalid (" + error + ")";
  return "";
}

bool Engine::Fail(const std::string& what) const {
  std::fprintf(stderr,
               "heurscan: cannot start the module in %s: %s.\n"
               "heurscan: point the tool at a module directory with --module-dir DIR or "
               "VX_MODULE_DIR=DIR.\n",
               moduleDirectory_.c_str(), what.c_str());
  return false;
}

bool Engine::Start() {
  if (started_) return true;
  // What is missing is found out before anything is loaded, so that the
  // message names it; LibInit itself says nothing of most failures.
  if (std::string missing = MissingPiece(); !missing.empty()) return Fail(missing);
  if (!module_) {
    std::string path = moduleDirectory_ + "voridev1.dll";
    module_ = ZvLoadModule(path.c_str());
    if (!module_) return Fail("the module voridev1.dll cannot be loaded");
    libInit = Resolve<LibInitFn>(module_, "LibInit");
    libDeinit = Resolve<LibDeinitFn>(module_, "LibDeinit");
    heurGetDetectionInfo = Resolve<HeurGetDetectionInfoFn>(module_, "HeurGetDetectionInfo");
    getRealTypeByContents = Resolve<GetRealTypeByContentsFn>(module_, "GetRealTypeByContents");
    getRealTypeByContentsNew =
        Resolve<GetRealTypeByContentsNewFn>(module_, "GetRealTypeByContentsNew");
    heurClean = Resolve<HeurCleanFn>(module_, "HeurClean");
    if (!libInit || !libDeinit || !heurGetDetectionInfo || !getRealTypeByContents ||
        !getRealTypeByContentsNew || !heurClean)
      return Fail("voridev1.dll lacks one of its six exports");
  }
  if (libInit() < 1) return Fail("LibInit failed");
  started_ = true;
  if (!Files()) return Fail("zazavoz.dll gives no file-wrap object");
  return true;
}

FileWrapObject* Engine::NewFiles() {
  if (!fileSdk_) {
    std::string path = moduleDirectory_ + "zazavoz.dll";
    fileSdk_ = ZvLoadModule(path.c_str());
    if (!fileSdk_) return nullptr;
    createFiles_ = Resolve<CreateFileWrapObjectFn>(fileSdk_, "CreateFileWrapObject");
    deleteFiles_ = Resolve<DeleteFileWrapObjectFn>(fileSdk_, "DeleteFileWrapObject");
  }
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

// The engine's hold on the module: it checks the module folder, loads every
// library of it by full path (the platform libraries first, so that the
// module's imports bind to them), starts the module, and holds file-wrap
// objects of its own for the files it hands over.
#pragma once

#include <string>
#include <vector>

#include "engine/host_library.h"

#include "frame/file_wrap.h"
#include "module/exports.h"

class Engine {
 public:
  explicit Engine(std::string moduleDirectory);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Checks the module folder, loads it and calls LibInit once. False when
  // any of it fails; failure() then names the folder, the file at fault and
  // what is wrong with it.
  bool Start();
  // "cannot start the module in DIR/: WHAT", or empty.
  const std::string& failure() const { return failure_; }
  // The engine's own file-wrap object (from zazavoz), created on first use.
  FileWrapObject* Files();
  // A further file-wrap object, for a worker thread; null when none can be had.
  FileWrapObject* NewFiles();
  void DeleteFiles(FileWrapObject* files);

  const std::string& moduleDirectory() const { return moduleDirectory_; }
  // The folder the module takes its siblings and its index from: the one its
  // own library lies in, links resolved. Known once Start has run.
  const std::string& moduleHome() const { return home_; }

  LibInitFn libInit = nullptr;
  LibDeinitFn libDeinit = nullptr;
  HeurGetDetectionInfoFn heurGetDetectionInfo = nullptr;
  GetRealTypeByContentsFn getRealTypeByContents = nullptr;
  GetRealTypeByContentsNewFn getRealTypeByContentsNew = nullptr;
  HeurCleanFn heurClean = nullptr;
  // The diagnostic extension (include/voridev1.h); null for a module without it.
  SetVerdictObserverFn setVerdictObserver = nullptr;

 private:
  bool Load();
  void Unload();
  // The loaded library of a module name ("zazavoz").
  const HostLibrary& Loaded(const char* module) const;
  bool Fail(const std::string& what);
  // Why LibInit failed, as far as the folder shows it now.
  std::string LibInitFailure() const;

  std::string moduleDirectory_;
  std::string home_;
  std::vector<HostLibrary> libraries_;  // in load order
  FileWrapObject* files_ = nullptr;
  CreateFileWrapObjectFn createFiles_ = nullptr;
  DeleteFileWrapObjectFn deleteFiles_ = nullptr;
  bool started_ = false;
  bool holdsPlatform_ = false;  // counted among the users of gModulePlatform
  std::string failure_;
};

// A file-wrap object of a worker's own, released with it.
class WorkerFiles {
 public:
  explicit WorkerFiles(Engine& engine) : engine_(engine), files_(engine.NewFiles()) {}
  ~WorkerFiles() { engine_.DeleteFiles(files_); }
  WorkerFiles(const WorkerFiles&) = delete;
  WorkerFiles& operator=(const WorkerFiles&) = delete;
  FileWrapObject* get() const { return files_; }

 private:
  Engine& engine_;
  FileWrapObject* files_;
};

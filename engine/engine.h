// The engine's hold on the module: it loads the module from the module
// directory through the platform's module loading, as an engine does, starts
// it, and holds file-wrap objects of its own for the files it hands over.
#pragma once

#include <string>

#include "frame/file_wrap.h"
#include "module/exports.h"

class Engine {
 public:
  explicit Engine(std::string moduleDirectory);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads the module and calls LibInit once. False when either fails;
  // failure() then names the directory and the missing piece.
  bool Start();
  // "cannot start the module in DIR/: WHAT", or empty.
  const std::string& failure() const { return failure_; }
  // The engine's own file-wrap object (from zazavoz), created on first use.
  FileWrapObject* Files();
  // A further file-wrap object, for a worker thread; null when none can be had.
  FileWrapObject* NewFiles();
  void DeleteFiles(FileWrapObject* files);

  const std::string& moduleDirectory() const { return moduleDirectory_; }

  LibInitFn libInit = nullptr;
  LibDeinitFn libDeinit = nullptr;
  HeurGetDetectionInfoFn heurGetDetectionInfo = nullptr;
  GetRealTypeByContentsFn getRealTypeByContents = nullptr;
  GetRealTypeByContentsNewFn getRealTypeByContentsNew = nullptr;
  HeurCleanFn heurClean = nullptr;

 private:
  // Empty when the directory holds what the module needs; else what lacks.
  std::string MissingPiece() const;
  bool Fail(const std::string& what);

  std::string moduleDirectory_;
  void* module_ = nullptr;
  void* fileSdk_ = nullptr;
  FileWrapObject* files_ = nullptr;
  CreateFileWrapObjectFn createFiles_ = nullptr;
  DeleteFileWrapObjectFn deleteFiles_ = nullptr;
  bool started_ = false;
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

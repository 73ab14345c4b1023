// The engine side of the host tool: it loads the module from the module
// directory through the platform's module loading, as an engine does, starts
// it, and holds a file-wrap object of its own for the files it hands over.
#pragma once

#include <string>

#include "module/exports.h"
#include "frame/file_wrap.h"

class Engine {
 public:
  explicit Engine(std::string moduleDirectory);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads the module and calls LibInit once; false with a message on stderr
  // when either fails.
  bool Start();
  // The engine's own file-wrap object (from zazavoz), created on first use.
  FileWrapObject* Files();

  const std::string& moduleDirectory() const { return moduleDirectory_; }

  LibInitFn libInit = nullptr;
  LibDeinitFn libDeinit = nullptr;
  HeurGetDetectionInfoFn heurGetDetectionInfo = nullptr;
  GetRealTypeByContentsFn getRealTypeByContents = nullptr;
  GetRealTypeByContentsNewFn getRealTypeByContentsNew = nullptr;
  HeurCleanFn heurClean = nullptr;

 private:
  std::string moduleDirectory_;
  void* module_ = nullptr;
  void* fileSdk_ = nullptr;
  FileWrapObject* files_ = nullptr;
  DeleteFileWrapObjectFn deleteFiles_ = nullptr;
  bool started_ = false;
};

// The engine the tool's commands stand on: libheurscan opened on the module
// directory the tool was pointed at, when a command first needs it.
#pragma once

#include <string>

#include "heurscan.h"

class ToolEngine {
 public:
  explicit ToolEngine(std::string moduleDirectory) : moduleDirectory_(std::move(moduleDirectory)) {}
  ~ToolEngine() { hs_engine_free(engine_); }
  ToolEngine(const ToolEngine&) = delete;
  ToolEngine& operator=(const ToolEngine&) = delete;

  // The started engine, or null after saying on stderr why there is none.
  hs_engine* Open() {
    if (!Attempt()) Report();
    return ok_ ? engine_ : nullptr;
  }
  // Opens the engine once without a word; whether it started.
  bool Attempt();
  // Says on stderr why the engine did not start.
  void Report() const;
  static void ReportFailure(const char* message);
  // The module directory as the engine uses it (with its separator).
  std::string ModuleDirectory() const;

  const std::string& givenDirectory() const { return moduleDirectory_; }

 private:
  std::string moduleDirectory_;
  hs_engine* engine_ = nullptr;
  bool tried_ = false;
  bool ok_ = false;
};

// A scanner of the engine for one thread, freed with it.
class ToolScanner {
 public:
  explicit ToolScanner(hs_engine* engine) { status_ = hs_scanner_new(engine, &scanner_); }
  ~ToolScanner() { hs_scanner_free(scanner_); }
  ToolScanner(const ToolScanner&) = delete;
  ToolScanner& operator=(const ToolScanner&) = delete;
  hs_scanner* get() const { return scanner_; }
  hs_status status() const { return status_; }

 private:
  hs_scanner* scanner_ = nullptr;
  hs_status status_;
};

// A cleaner of the engine over a quarantine folder ("" for the default),
// freed with it; null after saying on stderr why there is none.
class ToolCleaner {
 public:
  ToolCleaner(hs_engine* engine, const std::string& quarantine, bool noBackup);
  ~ToolCleaner() { hs_cleaner_free(cleaner_); }
  ToolCleaner(const ToolCleaner&) = delete;
  ToolCleaner& operator=(const ToolCleaner&) = delete;
  hs_cleaner* get() const { return ok_ ? cleaner_ : nullptr; }

 private:
  hs_cleaner* cleaner_ = nullptr;
  bool ok_ = false;
};

// The cleanings of one call of the library, freed with this.
class ToolCleaning {
 public:
  ToolCleaning() = default;
  ~ToolCleaning() { hs_cleaning_free(cleaning_); }
  ToolCleaning(const ToolCleaning&) = delete;
  ToolCleaning& operator=(const ToolCleaning&) = delete;
  hs_cleaning** out() { return &cleaning_; }
  const hs_cleaning* get() const { return cleaning_; }

 private:
  hs_cleaning* cleaning_ = nullptr;
};

// A result of the library, freed with this.
class ToolResult {
 public:
  ToolResult() = default;
  ~ToolResult() { hs_result_free(result_); }
  ToolResult(const ToolResult&) = delete;
  ToolResult& operator=(const ToolResult&) = delete;
  hs_result** out() { return &result_; }
  const hs_result* get() const { return result_; }

 private:
  hs_result* result_ = nullptr;
};

// Text of the library, taken over as a std::string.
std::string TakeText(char* text);

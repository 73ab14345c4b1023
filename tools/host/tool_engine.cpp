/*
 * Opens the engine and the cleaner through the library's C interface and puts their failures on
 * standard error. Attempt stores its outcome, which Open and Report then rely on.
 */
#include "tools/host/tool_engine.h"

#include <cstdio>
#include <cstdlib>

bool ToolEngine::Attempt() {
  if (!tried_) {
    // Set before the open, so a failed start is remembered and not tried again.
    tried_ = true;
    ok_ = hs_engine_open(moduleDirectory_.c_str(), &engine_) == HS_OK;
  }
  return ok_;
}

void ToolEngine::Report() const {
  // A failed open may still leave a handle, which then supplies the message.
  if (!engine_) {
    std::fprintf(stderr, "heurscan: cannot start the module in %s: out of memory.\n",
                 moduleDirectory_.c_str());
    return;
  }
  ReportFailure(hs_engine_message(engine_));
}

void ToolEngine::ReportFailure(const char* message) {
  std::fprintf(stderr,
               "heurscan: %s.\n"
               "heurscan: point the tool at a module directory with --module-dir DIR or "
               "VX_MODULE_DIR=DIR.\n",
               message);
}

ToolCleaner::ToolCleaner(hs_engine* engine, const std::string& quarantine, bool noBackup) {
  ok_ = hs_cleaner_open(engine, quarantine.empty() ? nullptr : quarantine.c_str(),
                        noBackup ? HS_CLEANER_NO_BACKUP : 0, &cleaner_) == HS_OK;
  // The handle is kept after a failure for its message; get() still returns null.
  if (!ok_)
    std::fprintf(stderr, "heurscan: %s\n", cleaner_ ? hs_cleaner_message(cleaner_) : "out of memory");
}

std::string ToolEngine::ModuleDirectory() const {
  return engine_ ? hs_engine_module_dir(engine_) : moduleDirectory_;
}

std::string TakeText(char* text) {
  // Copied before the library's text is freed; null becomes an empty string.
  std::string out = text ? text : "";
  hs_string_free(text);
  return out;
}

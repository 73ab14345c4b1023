// Cleaning one file through the module's HeurClean, with the copy the tool
// keeps first: a repair in place cannot be undone, so before the module may
// change or delete a file its bytes are copied to a backup that is never
// written over (FILE.orig, else FILE.orig.1, FILE.orig.2 ...).
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "tools/host/json.h"

namespace clean {

// The actions HeurClean accepts.
inline constexpr int32_t kActions[] = {VORIDEV1_ACTION_CLEAN, VORIDEV1_ACTION_CLEAN_OTHER,
                                      VORIDEV1_ACTION_CLEAN_OR_REPORT};

struct Request {
  uint32_t id = 0;
  int32_t action = VORIDEV1_ACTION_CLEAN;
  bool backup = true;
  std::string backupDir;  // empty: beside the file
};

struct Outcome {
  std::string error;   // set when the module was not called (the backup failed)
  std::string backup;  // the copy kept, if any
  int32_t returned = 0;
  int32_t result = 0;  // the result code HeurClean wrote
};

// Whether cleaning id changes the file (repair or deletion), so that a copy
// is kept first.
bool ChangesFile(uint32_t id);

// The ids `scan --clean` cleans when confirmed: those the module repairs or deletes.
inline bool ScanCleans(uint32_t id) { return ChangesFile(id); }

Outcome CleanFile(Engine& engine, const std::string& path, const Request& request);

// What a result code means, in the words of the module's cleaning rules.
const char* ResultMeaning(int32_t result);

// The members of one outcome: record_id, action, backup, then returned,
// result and meaning, or error.
void Describe(const Request& request, const Outcome& outcome, Json& out);

}  // namespace clean

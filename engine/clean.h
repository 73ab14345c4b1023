// Cleaning a file through the module's HeurClean without ever letting the
// module work on the user's path. For each file:
//
//   1. its folder is opened and the file opened in it without following a
//      link; it must be a regular file, the one a scan saw when one did
//      (device, inode, size, modification time), and it is locked, so that a
//      second cleaning of it waits and then finds it replaced;
//   2. its bytes are copied into a private file in this run's work folder in
//      the quarantine, and at the same time into a quarantine item, hashed;
//   3. the copy is scanned as `scan` scans (engine/record_eval.h): only when
//      the record is confirmed on it (or --force) is the module called, on
//      the copy, with the original's owner permissions;
//   4. on 1999, once a scan of the repaired copy shows a PE image without
//      the detection, the repaired bytes go into a new file beside the original
//      (owner and mode kept, flushed), the original is kept in the
//      quarantine (flushed, manifest entry), and only then is the original
//      replaced in one step, after checking once more that its name still
//      holds the file that was read. A deletion moves the original aside
//      the same way and removes it: its bytes stay in the quarantine.
//
// A kill at any moment leaves the original in place or wholly replaced, its
// bytes whole in the quarantine from the moment it could be replaced; what a
// killed run left is removed by the next (engine/workspace.h). Any other
// answer of the module leaves the original as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/file_identity.h"
#include "engine/folder.h"
#include "engine/quarantine.h"
#include "engine/record_eval.h"
#include "voridev1.h"

namespace clean {

// The ids whose cleaning the module performs: 7422 repaired, 10112 deleted.
bool ModuleCleans(uint32_t id);
// The copies earlier versions of the tool kept beside a file: FILE.orig,
// FILE.orig.N. They are never cleaned by a scan.
bool IsBackupName(const std::string& path);
// A HeurClean result code in words.
const char* ResultMeaning(int32_t code);

enum class Outcome {
  kRepaired,
  kDeleted,
  kNotDetected,  // nothing to clean: not confirmed now, or gone meanwhile
  kNotCleaned,   // confirmed, but the module or the tool did not clean it
  kError,        // the file or the quarantine could not be handled
};
// "repaired", "deleted", "not detected", "not cleaned", "error".
const char* OutcomeName(Outcome outcome);

struct Request {
  uint32_t id = 0;
  int32_t action = VORIDEV1_ACTION_CLEAN;
  // No proof: the caller has its own verdict, and the module is called on
  // the copy whatever the scan would say.
  bool force = false;
  // Known when a scan saw the file: a file that differs now is not cleaned.
  FileIdentity scanned;
};

struct Result {
  uint32_t id = 0;
  int32_t action = 0;
  bool forced = false;
  Outcome outcome = Outcome::kError;
  std::string name;    // the detection's name to show, when known
  std::string reason;  // why nothing was done, or the error, in lower case
  bool moduleCalled = false;
  int32_t returned = 0;
  int32_t code = 0;           // the result code HeurClean wrote
  std::string quarantineId;   // the entry holding the original, when kept

  bool changed() const { return outcome == Outcome::kRepaired || outcome == Outcome::kDeleted; }
};

struct Descriptor;

class Cleaner {
 public:
  // keepOriginal false (--no-backup): the original is not kept.
  Cleaner(Engine& engine, Quarantine& quarantine, bool keepOriginal)
      : engine_(engine), quarantine_(quarantine), keepOriginal_(keepOriginal) {}

  // After the engine started: reads the module's table and removes what
  // killed runs left. False with the reason.
  bool Start(std::string* error);

  // Cleans path for request.id. files is a file-wrap object of the calling
  // thread, for the proof. Safe to call from several threads at once.
  Result Clean(FileWrapObject* files, const std::string& path, const Request& request);

  // scan --clean: each confirmed detection the module cleans, in table
  // order, until one changed the file; scanned is what the scan saw (a file
  // without it is not cleaned).
  std::vector<Result> CleanConfirmed(FileWrapObject* files, const std::string& path,
                                     const FileIdentity& scanned,
                                     const std::vector<recordeval::Detection>& detections);

 private:
  Result CleanLocked(FileWrapObject* files, const Folder& folder, const std::string& name, Descriptor& file,
                     const struct stat& st, const Request& request, Result result);
  // Takes the lock that serialises the cleanings of the file open as fd;
  // the descriptor that holds it, or -1.
  int LockOf(int fd) const;
  std::string RecordName(uint32_t id) const;

  Engine& engine_;
  Quarantine& quarantine_;
  bool keepOriginal_;
  DetectionRecord** table_ = nullptr;
  uint32_t count_ = 0;
};

}  // namespace clean

// The work folder of one run of the tool inside the quarantine
// (work/run-ID, mode 0700), where the module is given its private copies and
// quarantine items are written before they take their final names. A lock
// file beside it (work/run-ID.lock) is held for as long as the run lives, so
// that another run can tell a folder in use from one that a killed run left.
//
// Temporary files the run makes beside a user's file (the repaired bytes,
// before they are renamed over the original; a restored file before it takes
// its name) are noted here before they are made, and what they hold once it
// is known: the next run removes those of a killed run, and every such name
// says whose it is (".heurscan-RUN-N.tmp").
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "engine/folder.h"

// digits random hexadecimal digits, for names no other run will pick.
std::string RandomHex(size_t digits);

class Workspace {
 public:
  Workspace() = default;
  // Removes the run folder, what was noted in it and the lock file.
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // Makes a fresh run folder under work. False with the reason.
  bool Create(const Folder& work, std::string* error);

  const Folder& folder() const { return folder_; }
  // A name not yet used in this run, for a file in the run folder.
  std::string NewName(const char* suffix);
  // A name for a temporary file beside a user's file in folder, noted first.
  // Empty when the note cannot be written (nothing may be made then).
  std::string NoteTemporary(const Folder& folder);

  // What a temporary file noted before holds from now on, written before
  // anything else can be at it: the file the run made there (made: the
  // repaired or restored bytes, before they are given another owner) or the
  // original the run read (read), which an exchange with target, or a move
  // of target aside, puts there. The next run removes a killed run's
  // temporary file only when it holds one of these, whoever owns it, and
  // puts anything else back at target. False when it cannot be written.
  bool NoteContents(const Folder& folder, const std::string& temporary, const std::string& target,
                    const FileIdentity& made, const FileIdentity& read);

  // Whether name is one of the temporary files runs make beside a user's file.
  static bool IsTemporaryName(const std::string& name);
  // Removes the work folders of runs that no longer hold their lock, with
  // the temporary files they noted.
  static void Sweep(const Folder& work);

 private:
  static void RemoveRun(const Folder& work, const std::string& run);
  bool Note(const char* notes, const std::string& text);

  Folder work_;
  Folder folder_;
  std::string run_;
  int lock_ = -1;
  std::atomic<unsigned> counter_{0};
  std::mutex notes_;
};

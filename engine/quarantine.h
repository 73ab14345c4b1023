// The quarantine: where the original of every file that cleaning changes is
// kept, outside the scanned trees, with a manifest entry saying where it came
// from, so that it can be restored byte for byte. Its folder (mode 0700):
//
//   manifest.jsonl        one JSON object a line: an entry, or a later change
//                         of one (its outcome, a restore), merged by "id"
//   lock                  taken while the manifest is written
//   items/SHA256.vxq      the stored originals, named by their content
//   work/                 the runs' work folders (engine/workspace.h)
//
// An item is not the raw file: a header ("heurscan-qitem1\n", the size and
// the SHA-256 of the original) and the original's bytes each XORed with
// 0xA5. No scan can take it for a PE file or find the original's content in
// it, and a damaged item is recognised before anything is restored from it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/folder.h"
#include "engine/sha256.h"
#include "engine/workspace.h"

struct QuarantineEntry {
  std::string id;      // 16 hex digits, one per quarantined original
  std::string sha256;  // of the original, in hex: also the item's name
  std::string path;    // the original's absolute path, exact bytes
  int64_t size = 0;
  uint32_t mode = 0;   // the original's permission bits
  int64_t uid = -1, gid = -1;  // the original's owner; -1 where not known (Windows)
  uint32_t recordId = 0;
  std::string recordName;
  int32_t action = 0;
  int64_t seconds = 0;  // when it was quarantined, seconds since 1970 (UTC)
  // "pending" until the file was changed; then "repaired" or "deleted", or
  // "unchanged" when the cleaning stopped before changing it.
  std::string outcome;
  std::string restoredTo;  // the last restore's target, when restored
};

// A time of the manifest, "2025-01-31T12:00:00Z" (UTC).
std::string QuarantineTime(int64_t seconds);

class Quarantine {
 public:
  // $XDG_STATE_HOME/heurscan/quarantine (an absolute XDG_STATE_HOME), else
  // ~/.local/state/heurscan/quarantine; on Windows %LOCALAPPDATA% after
  // those. Empty when none is set.
  static std::string DefaultFolder();

  // Opens the folder, creating it and its missing parents with mode 0700; a
  // folder that other users may enter is refused. False with the reason.
  bool Open(const std::string& folder, std::string* error);
  const std::string& folder() const { return root_.path(); }
  FileIdentity identity() const { return root_.identity(); }

  // The folder of the runs' work folders.
  const Folder& work() const { return work_; }
  // Whether a folder is one of the quarantine's own.
  bool Holds(const FileIdentity& folder) const;
  // This process's work folder, made on first use. Null with the reason.
  Workspace* Work(std::string* error);
  // Removes what killed runs left behind.
  void Sweep() { Workspace::Sweep(work_); }

  // An original being written into the quarantine.
  class Item {
   public:
    ~Item();  // an item not kept leaves nothing behind
    bool Append(const void* data, size_t size);
   private:
    friend class Quarantine;
    Quarantine* quarantine_ = nullptr;
    std::string name_;
    int fd_ = -1;
    bool failed_ = false;
    std::vector<uint8_t> buffer_;
  };
  std::unique_ptr<Item> NewItem(std::string* error);
  // Completes the item (the original's digest and size in entry), flushes
  // it, gives it its final name and adds entry to the manifest, setting its
  // id and time. After this the original's bytes are whole in the quarantine
  // whatever happens to the process.
  bool Keep(Item& item, QuarantineEntry* entry, std::string* error);
  bool SetOutcome(const std::string& id, const std::string& outcome);
  // Every entry, oldest first, with its later changes merged in.
  std::vector<QuarantineEntry> Entries() const;

  // Writes the original of entry id (or a unique prefix of it) to to, or to
  // its own path when to is empty, with its mode and, where this user may
  // give it, its owner; never over an existing file unless overwrite. True
  // with the path written, else false with the reason.
  bool Restore(const std::string& id, const std::string& to, bool overwrite, std::string* written,
               std::string* error);
  // Removes the entries quarantined more than olderThan seconds ago (every
  // entry when olderThan is negative) and the items no entry still names.
  bool Purge(int64_t olderThan, size_t* entries, size_t* items, std::string* error);

 private:
  // Appends one line to the manifest; the caller holds the lock.
  bool AppendLocked(const std::string& line);
  bool Append(const std::string& line);
  // The manifest's lock, held until the descriptor is closed; -1 on failure.
  int LockManifest() const;
  bool FindEntry(const std::string& id, QuarantineEntry* entry, std::string* error) const;

  Folder root_, items_, work_;
  std::once_flag workOnce_;
  std::unique_ptr<Workspace> workspace_;
  std::string workError_;
};

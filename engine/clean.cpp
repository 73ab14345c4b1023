#include "engine/clean.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "engine/open_file.h"
#include "voridev1.h"

namespace clean {

namespace {

// A file found replaced after its lock was granted is opened again this
// many times (another cleaning replaced it) before the tool gives up.
constexpr int kReopenAttempts = 3;
constexpr size_t kChunk = 65536;

// Tests stop the process at a named point (VX_TEST_STOP_AT) to change the
// file system under it and to kill it there.
void TestStop(const char* point) {
#ifndef _WIN32
  // A comma-separated list of points.
  static const std::string at = std::string(",") + (std::getenv("VX_TEST_STOP_AT") ? std::getenv("VX_TEST_STOP_AT") : "") + ",";
  if (at.find(std::string(",") + point + ",") != std::string::npos) raise(SIGSTOP);
#else
  (void)point;
#endif
}

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "not a regular file (fifo)";
  if (S_ISSOCK(mode)) return "not a regular file (socket)";
  if (S_ISCHR(mode)) return "not a regular file (character device)";
  if (S_ISBLK(mode)) return "not a regular file (block device)";
  return "not a regular file";
}

Result Finish(Result result, Outcome outcome, std::string reason) {
  result.outcome = outcome;
  result.reason = std::move(reason);
  return result;
}

// Copies in from its start into out and, when given, into the quarantine
// item, hashing what was read. The number of bytes, or -1 on an error.
int64_t CopyFile(int in, int out, Quarantine::Item* item, Sha256* digest) {
  std::vector<char> buffer(kChunk);
  int64_t done = 0;
  for (;;) {
    long long n = ReadAt(in, buffer.data(), buffer.size(), done);
    if (n < 0) return -1;
    if (n == 0) return done;
    if (digest) digest->Update(buffer.data(), size_t(n));
    if (!WriteAll(out, buffer.data(), size_t(n))) return -1;
    if (item && !item->Append(buffer.data(), size_t(n))) return -1;
    done += n;
  }
}

// Whether name in folder holds the file that was read (read: its identity
// then): the same object, its size and modification time unchanged.
bool StillNames(const Folder& folder, const std::string& name, const FileIdentity& read) {
  FileIdentity named = folder.Identify(name);
  return named.SameObject(read) && named.Matches(read);
}

// What a scan of a private copy found of one record.
struct Scanned {
  std::string error;  // set when the copy could not be opened
  bool pe = false;
  std::optional<recordeval::Detection> found;
};

bool ScanCopy(FileWrapObject* files, const std::string& path, uint32_t id, DetectionRecord* const* table,
              uint32_t count, Scanned* out) {
  OpenFile file(files, path);
  if (!file.ok()) {
    out->error = file.error();
    return false;
  }
  recordeval::ScannedFile scanned(file.files(), file.handle(), file.size());
  out->pe = scanned.isPe();
  for (const recordeval::Detection& d : recordeval::EvaluateRecords(scanned, table, count))
    if (d.id == id && !out->found) out->found = d;
  return true;
}

}  // namespace

// An open descriptor, closed with this object.
struct Descriptor {
  explicit Descriptor(int opened) : fd(opened) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int fd;
};

namespace {

// A file in the run folder, removed with this object.
struct WorkFile {
  const Folder& folder;
  std::string name;
  ~WorkFile() { folder.Remove(name); }
};

// A step's failure: the outcome it gives the cleaning and why. A failed
// read or write is an error; a refusal (the file changed, its owner cannot
// be kept) leaves a confirmed detection not cleaned.
struct Failure {
  Outcome outcome = Outcome::kError;
  std::string reason;  // empty: no failure
};

Failure Error(const std::string& what) { return {Outcome::kError, Reason(what)}; }
Failure Refusal(const std::string& why) { return {Outcome::kNotCleaned, why}; }

// The repaired bytes, into a new file beside the original (name) with its
// owner and mode, flushed. What the file holds is noted before it is given
// another owner: a killed run's file is then told from anyone else's.
Failure WriteReplacement(Workspace& work, const std::string& repaired, const Folder& folder,
                         const std::string& temporary, const std::string& name, const struct stat& original,
                         const FileIdentity& read) {
  const Folder& run = work.folder();
  int in = run.OpenRead(repaired);
  if (in < 0) return Error("cannot read the repaired copy");
  int out = folder.Create(temporary, 0600);
  if (out < 0) {
    Failure failure = Error("cannot write beside the file");
    close(in);
    return failure;
  }
  Failure failure;
  if (CopyFile(in, out, nullptr, nullptr) < 0) failure = Error("cannot write beside the file");
  if (failure.reason.empty() && !work.NoteContents(folder, temporary, name, IdentityOf(out), read))
    failure = Error("cannot note a temporary file");
#ifndef _WIN32
  struct stat made;
  if (failure.reason.empty() && fstat(out, &made) == 0 &&
      (made.st_uid != original.st_uid || made.st_gid != original.st_gid) &&
      fchown(out, original.st_uid, original.st_gid) != 0)
    failure = Refusal("cannot keep the file's owner: nothing done");
#endif
  if (failure.reason.empty() && (fchmod(out, original.st_mode & 07777) != 0 || fsync(out) != 0))
    failure = Error("cannot write beside the file");
  if (close(out) != 0 && failure.reason.empty()) failure = Error("cannot write beside the file");
  close(in);
  if (!failure.reason.empty()) folder.Remove(temporary);
  return failure;
}

// Puts the file at temporary in the place of name in one step, then removes
// what was at name, which must be the file read: anything else is put back.
// The repaired file at temporary is removed on failure; a file that could
// not be put back stays there, named in the reason.
Failure Replace(const Folder& folder, const std::string& temporary, const std::string& name,
                const FileIdentity& read) {
  if (folder.Exchange(temporary, name)) {
    TestStop("exchanged");
    if (StillNames(folder, temporary, read)) {
      folder.Remove(temporary);
      return {};
    }
    if (!folder.Exchange(temporary, name))
      return Error("changed while it was cleaned, and cannot be put back from " + folder.Join(temporary));
    folder.Remove(temporary);
    return Refusal("changed while it was cleaned: nothing done");
  }
  Failure failure;
  if (errno != ENOSYS && errno != EINVAL) failure = Error("cannot replace the file");
  // No exchange on this file system: the name is checked, then replaced.
  else if (!StillNames(folder, name, read)) failure = Refusal("changed while it was cleaned: nothing done");
  else if (!folder.Replace(temporary, name)) failure = Error("cannot replace the file");
  if (!failure.reason.empty()) folder.Remove(temporary);
  return failure;
}

// Moves the file at name aside (to temporary) in one step and removes it,
// when it is the file read; anything else is put back.
Failure Remove(const Folder& folder, const std::string& name, const std::string& temporary,
               const FileIdentity& read) {
  if (!folder.RenameNew(name, temporary)) return Error("cannot remove the file");
  if (StillNames(folder, temporary, read)) {
    folder.Remove(temporary);
    return {};
  }
  if (folder.RenameNew(temporary, name)) return Refusal("changed while it was cleaned: nothing done");
  return Error("changed while it was cleaned, and cannot be put back from " + folder.Join(temporary));
}

}  // namespace

bool ModuleCleans(uint32_t id) { return id == VORIDEV1_ID_REPAIRED || id == VORIDEV1_ID_DELETED; }

bool IsBackupName(const std::string& path) {
  size_t at = path.rfind(".orig");
  if (at == std::string::npos || at == 0 || path[at - 1] == '/') return false;
  std::string rest = path.substr(at + 5);
  if (rest.empty()) return true;
  if (rest[0] != '.' || rest.size() == 1) return false;
  return rest.find_first_not_of("0123456789", 1) == std::string::npos;
}

const char* ResultMeaning(int32_t code) {
  switch (code) {
    case VORIDEV1_RESULT_CLEANED: return "cleaned: the file was repaired or deleted";
    case VORIDEV1_RESULT_FAILED: return "the id was recognised but cleaning failed or is not available";
    case VORIDEV1_RESULT_NOTHING_CLEANED: return "nothing was cleaned and the action was 175";
    case VORIDEV1_RESULT_CANNOT_OPEN: return "the file cannot be opened for reading and writing";
    case VORIDEV1_RESULT_NONE: return "not handled: the id is not one the module cleans, or a deletion could not be completed";
    default: return "no result code";
  }
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kRepaired: return "repaired";
    case Outcome::kDeleted: return "deleted";
    case Outcome::kNotDetected: return "not detected";
    case Outcome::kNotCleaned: return "not cleaned";
    case Outcome::kError: break;
  }
  return "error";
}

bool Cleaner::Start(std::string* error) {
  if (!engine_.heurGetDetectionInfo(&table_, &count_)) {
    *error = "HeurGetDetectionInfo failed";
    return false;
  }
  quarantine_.Sweep();
  return true;
}

// POSIX: a lock on the file itself, held through a second descriptor of it.
// Windows replaces no file that is open, so the original is closed before it
// is replaced; there the lock is on a file of the quarantine's work folder
// named by the file's volume serial number and index.
int Cleaner::LockOf(int fd) const {
#ifdef _WIN32
  FileIdentity id = IdentityOf(fd);
  char name[64];
  std::snprintf(name, sizeof name, "file-%08llx-%016llx.lock", (unsigned long long)id.device,
                (unsigned long long)id.inode);
  int lock = id.objectKnown ? quarantine_.work().OpenOrCreate(name, 0600) : -1;
#else
  int lock = dup(fd);
#endif
  if (lock >= 0 && !LockFile(lock, true)) {
    close(lock);
    return -1;
  }
  return lock;
}

std::string Cleaner::RecordName(uint32_t id) const {
  for (uint32_t i = 0; table_ && i < count_; ++i) {
    if (table_[i] && table_[i]->detectionId == id)
      return std::string(table_[i]->name, strnlen(table_[i]->name, sizeof table_[i]->name));
  }
  return "";
}

Result Cleaner::Clean(FileWrapObject* files, const std::string& path, const Request& request) {
  Result result;
  result.id = request.id;
  result.action = request.action;
  result.forced = request.force;
  const bool scanned = request.scanned.known();
  std::string folderPath, name;
  SplitPath(path, &folderPath, &name);
  if (name.empty() || name == "." || name == "..") {
    // A path that can only name a folder ("", "DIR/", "."): one, or nothing.
    Folder whole;
    return Finish(result, Outcome::kError, whole.Open(path) ? "is a directory" : OpenFailure(path, errno));
  }
  Folder folder, parent;
  if (!folder.Open(folderPath)) return Finish(result, Outcome::kError, OpenFailure(folderPath, errno));
  if (quarantine_.Holds(folder.identity()) ||
      (parent.OpenIn(folder, "..", false, 0) && quarantine_.Holds(parent.identity())))
    return Finish(result, Outcome::kNotCleaned, "a file of the quarantine");
  if (Workspace::IsTemporaryName(name))
    return Finish(result, Outcome::kNotCleaned, "a temporary file of heurscan");

  for (int attempt = 0;; ++attempt) {
    Descriptor file(folder.OpenRead(name));
    struct stat st;
    if (file.fd >= 0 && fstat(file.fd, &st) != 0) file.Close();
    if (file.fd < 0 || !S_ISREG(st.st_mode)) {
      const int error = errno;
      // Whatever took the place of the scanned file is left alone.
      if (scanned) return Finish(result, Outcome::kNotCleaned, "changed since it was scanned: nothing done");
      if (file.fd >= 0) return Finish(result, Outcome::kError, KindOf(st.st_mode));
      if (error == ELOOP) return Finish(result, Outcome::kError, "is a symbolic link (clean the file it names)");
      if (attempt > 0 && error == ENOENT)
        return Finish(result, Outcome::kNotDetected, "no longer there: nothing done");
      return Finish(result, Outcome::kError, OpenFailure(folder.Join(name), error));
    }
    TestStop("opened");
    Descriptor lock(LockOf(file.fd));
    if (lock.fd < 0) return Finish(result, Outcome::kError, Reason("cannot lock the file"));
    // The lock may have been granted after another cleaning replaced the
    // file: the name then holds a new one, which is opened in its turn.
    if (!folder.Identify(name).SameObject(IdentityOf(file.fd)) || fstat(file.fd, &st) != 0) {
      if (scanned) return Finish(result, Outcome::kNotCleaned, "changed since it was scanned: nothing done");
      if (attempt + 1 < kReopenAttempts) continue;
      return Finish(result, Outcome::kNotCleaned, "changed while it was cleaned: nothing done");
    }
    if (scanned && !IdentityOf(file.fd).Matches(request.scanned))
      return Finish(result, Outcome::kNotCleaned, "changed since it was scanned: nothing done");
    return CleanLocked(files, folder, name, file, st, request, result);
  }
}

Result Cleaner::CleanLocked(FileWrapObject* files, const Folder& folder, const std::string& name,
                            Descriptor& file, const struct stat& st, const Request& request, Result result) {
  // The manifest keeps the absolute path a restore writes back to.
  const std::string where = folder.AbsolutePath();
  if (where.empty()) return Finish(result, Outcome::kError, "the folder's absolute path is too long: nothing done");
  std::string error;
  Workspace* work = quarantine_.Work(&error);
  if (!work) return Finish(result, Outcome::kError, error);
  const Folder& run = work->folder();

  // The private copy, and the quarantine item from the same reads.
  const FileIdentity read = IdentityOf(file.fd);
  WorkFile copy{run, work->NewName(".work")};
  int out = run.Create(copy.name, 0600);
  if (out < 0) return Finish(result, Outcome::kError, Reason("cannot make a private copy"));
  std::unique_ptr<Quarantine::Item> item;
  if (keepOriginal_ && !(item = quarantine_.NewItem(&error))) {
    close(out);
    return Finish(result, Outcome::kError, error);
  }
  Sha256 digest;
  int64_t copied = CopyFile(file.fd, out, item.get(), &digest);
  // The module meets the original's owner permissions: a file its owner may
  // not write is one it cannot repair (1800), as it would be in place.
  bool made = copied >= 0 && fchmod(out, st.st_mode & 0700) == 0;
  made = close(out) == 0 && made;
  if (!made) return Finish(result, Outcome::kError, Reason("cannot make a private copy"));
  if (copied != int64_t(st.st_size) || !IdentityOf(file.fd).Matches(read))
    return Finish(result, Outcome::kNotCleaned, "changed while it was read: nothing done");
#ifdef _WIN32
  // Windows replaces no file that is open; the lock is held elsewhere.
  file.Close();
#endif
  const std::string sha256 = Sha256::Hex(digest.Final());
  const std::string copyPath = run.Join(copy.name);

  // The proof: the copy scanned as a scan scans it.
  Scanned before;
  if (request.force) {
    result.name = RecordName(request.id);
  } else {
    if (!ScanCopy(files, copyPath, request.id, table_, count_, &before))
      return Finish(result, Outcome::kError, "cannot scan the private copy: " + before.error);
    if (!before.found) return Finish(result, Outcome::kNotDetected, "not detected: nothing done");
    result.name = before.found->reported.empty() ? before.found->name : before.found->reported;
  }
  TestStop("proven");

  result.moduleCalled = true;
  result.code = 0;
  result.returned = engine_.heurClean(copyPath.c_str(), 0, 0, 0, request.id, 0, uint32_t(request.action),
                                      &result.code, 0);
  if (result.code != VORIDEV1_RESULT_CLEANED)
    return Finish(result, Outcome::kNotCleaned,
                  "the module answered " + std::to_string(result.code) + ": nothing done");
  struct stat left;
  const bool deleted = !run.Stat(copy.name, &left);
  // A repair is taken only when the repaired copy is a PE image that no
  // longer carries the detection.
  Scanned repaired;
  if (!deleted && !ScanCopy(files, copyPath, request.id, table_, count_, &repaired))
    return Finish(result, Outcome::kError, "cannot scan the repaired copy: " + repaired.error);
  if (!deleted && (!repaired.pe || repaired.found))
    return Finish(result, Outcome::kNotCleaned,
                  repaired.pe ? "the repaired file still carries the detection: nothing done"
                              : "the repaired file is no PE image: nothing done");

  // Beside the original: the repaired file, or the name it is moved aside to.
  std::string temporary = work->NoteTemporary(folder);
  if (temporary.empty()) return Finish(result, Outcome::kError, Reason("cannot note a temporary file"));
  if (deleted) {
    // A deletion moves the original aside to the temporary name.
    if (!work->NoteContents(folder, temporary, name, FileIdentity{}, read))
      return Finish(result, Outcome::kError, Reason("cannot note a temporary file"));
  } else {
    Failure failure = WriteReplacement(*work, copy.name, folder, temporary, name, st, read);
    if (!failure.reason.empty()) return Finish(result, failure.outcome, failure.reason);
  }
  QuarantineEntry entry;
  if (item) {
    entry.sha256 = sha256;
    entry.path = JoinPath(where, name);
    entry.size = copied;
    entry.mode = uint32_t(st.st_mode & 07777);
#ifndef _WIN32
    entry.uid = int64_t(st.st_uid);
    entry.gid = int64_t(st.st_gid);
#endif
    entry.recordId = request.id;
    entry.recordName = result.name;
    entry.action = request.action;
    entry.outcome = "pending";
    if (!quarantine_.Keep(*item, &entry, &error)) {
      if (!deleted) folder.Remove(temporary);
      return Finish(result, Outcome::kError, error);
    }
  }
  TestStop("kept");

  Failure failure = deleted ? Remove(folder, name, temporary, read) : Replace(folder, temporary, name, read);
  if (!failure.reason.empty()) {
    if (item) quarantine_.SetOutcome(entry.id, "unchanged");
    return Finish(result, failure.outcome, failure.reason);
  }
  folder.Sync();
  result.quarantineId = entry.id;
  if (item) quarantine_.SetOutcome(entry.id, deleted ? "deleted" : "repaired");
  return Finish(result, deleted ? Outcome::kDeleted : Outcome::kRepaired, "");
}

std::vector<Result> Cleaner::CleanConfirmed(FileWrapObject* files, const std::string& path,
                                            const FileIdentity& scanned,
                                            const std::vector<recordeval::Detection>& detections) {
  std::vector<Result> results;
  for (const recordeval::Detection& d : detections) {
    if (!ModuleCleans(d.id)) continue;
    if (results.empty()) TestStop("scanned");
    Request request;
    request.id = d.id;
    request.scanned = scanned;
    Result result;
    if (IsBackupName(path) || !scanned.known()) {
      // Without the identity the scan saw, a file swapped in since could
      // not be told from the one scanned.
      result.id = d.id;
      result.action = request.action;
      result = Finish(result, Outcome::kNotCleaned,
                      scanned.known() ? "a backup copy" : "no identity of the scanned file: nothing done");
    } else {
      result = Clean(files, path, request);
    }
    if (result.name.empty()) result.name = d.reported.empty() ? d.name : d.reported;
    results.push_back(result);
    if (result.changed()) break;  // repaired or gone: the other detections no longer stand
  }
  return results;
}

}  // namespace clean

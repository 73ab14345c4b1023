/*
 * Puts a file through the engine's heurClean, keeping a copy first when the id is one that alters
 * the file. CleanFile picks the backup name and lets KeepCopy write it; a failed copy fills the
 * outcome's error and ends the call there, so the engine does not touch a file whose requested
 * backup is missing. Describe later turns the same Outcome into JSON and relies on that error
 * being empty to know that the result fields mean something.
 */
#include "tools/host/clean_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/open_file.h"
#include "tools/host/output.h"

namespace clean {

namespace {

// Backups are numbered up to this before the tool gives up.
constexpr int kMaxBackupNumber = 999;

// write may take fewer bytes than it was given, so the pointer and the size move on by what was
// taken. A return of 0 counts as failure; otherwise the loop could spin without progress.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Copies source to a new file at a free name; the name, or an error.
bool KeepCopy(const std::string& source, const std::string& base, std::string* kept,
              std::string* error) {
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer. The type is then checked on
  // the descriptor, not the path, so the file checked is the file read.
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    *error = "cannot read the file for its backup: " + OpenFailure(source, errno);
    return false;
  }
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    *error = "cannot back up: not a regular file";
    return false;
  }
  int out = -1;
  std::string name;
  // Number 0 tries the bare name: with a.orig and a.orig.1 taken, the third try creates a.orig.2.
  // Only EEXIST moves on to the next number, since another failure, such as a missing folder,
  // would repeat for each name.
  for (int number = 0; number <= kMaxBackupNumber && out < 0; ++number) {
    name = number == 0 ? base : base + "." + std::to_string(number);
    // Created exclusively and never through a link: an existing copy, or
    // anything planted at its name, stays as it is.
    out = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    *error = "cannot create a backup at " + base + ": " + std::strerror(errno);
    close(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, buffer, size_t(n))) {
      ok = false;
      break;
    }
  }
  // Both calls stand left of && so that they run even after a failed copy: the descriptor gets
  // closed, and a write error that shows up only at fsync or close still fails the backup.
  ok = fsync(out) == 0 && ok;
  ok = close(out) == 0 && ok;
  close(in);
  if (!ok) {
    // A partial copy must not stay behind under a name that reads as a complete backup.
    unlink(name.c_str());
    *error = "cannot write the backup " + name + ": " + std::strerror(errno);
    return false;
  }
  *kept = name;
  return true;
}

}  // namespace

// An id that comes to repair or delete files must be added here too, or CleanFile would pass it on
// with no copy kept.
bool ChangesFile(uint32_t id) {
  return id == VORIDEV1_ID_REPAIRED || id == VORIDEV1_ID_DELETED;
}

Outcome CleanFile(Engine& engine, const std::string& path, const Request& request) {
  Outcome outcome;
  if (request.backup && ChangesFile(request.id)) {
    struct stat st;
    // A path that cannot be opened is left to the module, which says so
    // (1800); there is nothing to keep a copy of.
    if (stat(path.c_str(), &st) == 0) {
      std::string base = path + ".orig";
      if (!request.backupDir.empty()) {
        // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
        // the name. With one, dir/a.exe and the backup folder /keep give /keep/a.exe.orig.
        std::string name = path.substr(path.find_last_of('/') + 1);
        base = request.backupDir + (request.backupDir.back() == '/' ? "" : "/") + name + ".orig";
      }
      if (!KeepCopy(path, base, &outcome.backup, &outcome.error)) return outcome;
    }
  }
  outcome.result = 0;
  outcome.returned = engine.heurClean(path.c_str(), 0, 0, 0, request.id, 0, uint32_t(request.action),
                                      &outcome.result, 0);
  return outcome;
}

const char* ResultMeaning(int32_t result) {
  switch (result) {
    case VORIDEV1_RESULT_CLEANED: return "cleaned: the file was repaired or deleted";
    case VORIDEV1_RESULT_FAILED: return "the id was recognised but cleaning failed or is not available";
    case VORIDEV1_RESULT_NOTHING_CLEANED: return "nothing was cleaned and the action was 175";
    case VORIDEV1_RESULT_CANNOT_OPEN: return "the file cannot be opened for reading and writing";
    case VORIDEV1_RESULT_NONE: return "not handled: the id is not one the module cleans, or a deletion could not be completed";
    default: return "no result code";
  }
}

void Describe(const Request& request, const Outcome& outcome, Json& out) {
  out["record_id"] = request.id;
  out["action"] = request.action;
  if (!outcome.backup.empty()) {
    // PutPath writes under its own keys, path and path_bytes, so it fills a scratch object whose
    // values are then moved to the backup keys.
    Json backup;
    PutPath(backup, outcome.backup);
    out["backup"] = backup["path"];
    if (backup.contains("path_bytes")) out["backup_bytes"] = backup["path_bytes"];
  } else {
    out["backup"] = nullptr;
  }
  if (!outcome.error.empty()) {
    out["error"] = outcome.error;
    return;
  }
  out["returned"] = outcome.returned;
  out["result"] = outcome.result;
  out["meaning"] = ResultMeaning(outcome.result);
}

}  // namespace clean

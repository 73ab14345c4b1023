#include "engine/workspace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <vector>

namespace {

constexpr const char kRunPrefix[] = "run-";
constexpr const char kLockSuffix[] = ".lock";
constexpr const char kNotes[] = "temporaries";
constexpr const char kContents[] = "contents";
constexpr const char kTemporaryPrefix[] = ".heurscan-";
constexpr const char kTemporarySuffix[] = ".tmp";
// Fresh names are tried this many times before the run gives up.
constexpr int kAttempts = 16;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The fields of a notes file of a run, each ended by a zero byte.
std::vector<std::string> ReadFields(const Folder& run, const char* notes) {
  std::vector<std::string> fields;
  int fd = run.OpenRead(notes);
  if (fd < 0) return fields;
  std::string text;
  char buffer[4096];
  for (int64_t at = 0;;) {
    long long n = ReadAt(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
    at += n;
  }
  close(fd);
  for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(text.substr(start, end - start));
  return fields;
}

// An identity in a note: "device inode size mtime", or empty when unknown.
std::string IdentityText(const FileIdentity& id) {
  if (!id.objectKnown) return "";
  return std::to_string(id.device) + " " + std::to_string(id.inode) + " " + std::to_string(id.size) + " " +
         std::to_string(id.mtimeNs);
}

FileIdentity IdentityFromText(const std::string& text) {
  FileIdentity id;
  std::istringstream fields(text);
  if (!(fields >> id.device >> id.inode >> id.size >> id.mtimeNs)) return {};
  id.objectKnown = true;
  return id;
}

// What a temporary file may hold (Workspace::NoteContents).
struct Contents {
  std::string target;
  FileIdentity made, read;
};

// The file the run made is known by its object alone (nobody else writes
// it); the original it read by its contents too: one written to since is no
// longer the one the quarantine keeps.
bool IsMade(const FileIdentity& at, const Contents& contents) { return at.SameObject(contents.made); }
bool IsRead(const FileIdentity& at, const Contents& contents) {
  return at.SameObject(contents.read) && at.Matches(contents.read);
}

// Removes a noted temporary file of the run if it is still there. With its
// contents noted, only when it holds what the run made or read: anything
// else took the target's place before the run's exchange, and goes back
// there. Without, only a file of this user's (the run made none yet).
void RemoveNoted(const std::string& run, const std::string& folderPath, const std::string& name,
                 const Contents* contents) {
  if (!StartsWith(name, kTemporaryPrefix + run + "-") || !EndsWith(name, kTemporarySuffix)) return;
  Folder folder;
  struct stat st;
  if (!folder.Open(folderPath) || !folder.Stat(name, &st) || !S_ISREG(st.st_mode)) return;
  if (contents) {
    const FileIdentity at = folder.Identify(name);
    if (!IsMade(at, *contents) && !IsRead(at, *contents)) {
      // The target holds the run's file after an exchange, or nothing.
      const bool back = IsMade(folder.Identify(contents->target), *contents)
                            ? folder.Exchange(name, contents->target)
                            : folder.RenameNew(name, contents->target);
      if (!back || !IsMade(folder.Identify(name), *contents)) {
        folder.Sync();
        return;
      }
    }
  } else {
#ifndef _WIN32
    if (st.st_uid != geteuid()) return;
#endif
  }
  folder.Remove(name);
  folder.Sync();
}

}  // namespace

std::string RandomHex(size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string text;
  while (text.size() < digits) {
    unsigned value = random();
    for (int k = 0; k < 8 && text.size() < digits; ++k, value >>= 4) text += kHex[value & 15];
  }
  return text;
}

bool Workspace::IsTemporaryName(const std::string& name) {
  return StartsWith(name, kTemporaryPrefix) && EndsWith(name, kTemporarySuffix);
}

bool Workspace::Create(const Folder& work, std::string* error) {
  if (!work_.Open(work.path())) {
    *error = std::string("cannot open the work folder: ") + std::strerror(errno);
    return false;
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string run = kRunPrefix + RandomHex(12);
    std::string lockName = run + kLockSuffix;
    int lock = work_.Create(lockName, 0600);
    if (lock < 0) {
      if (errno == EEXIST) continue;
      *error = std::string("cannot create a lock file in the work folder: ") + std::strerror(errno);
      return false;
    }
    // A sweep of another run may have taken the fresh lock file for a
    // leftover; then its name is gone or not ours, and a new one is tried.
    if (!LockFile(lock, false) || !work_.Identify(lockName).SameObject(IdentityOf(lock)) ||
        !work_.MakeFolder(run, 0700)) {
      close(lock);
      continue;
    }
    if (!folder_.OpenIn(work_, run, false, 0)) {
      *error = std::string("cannot open the run folder: ") + std::strerror(errno);
      work_.RemoveFolder(run);
      work_.Remove(lockName);
      close(lock);
      return false;
    }
    run_ = run;
    lock_ = lock;
    return true;
  }
  *error = "cannot make a run folder in the work folder";
  return false;
}

Workspace::~Workspace() {
  if (lock_ < 0) return;
  folder_ = Folder();
  RemoveRun(work_, run_);
  work_.Remove(run_ + kLockSuffix);
  close(lock_);
}

std::string Workspace::NewName(const char* suffix) { return std::to_string(++counter_) + suffix; }

bool Workspace::Note(const char* notes, const std::string& text) {
  std::lock_guard<std::mutex> hold(notes_);
  int fd = folder_.OpenOrCreate(notes, 0600);
  if (fd < 0) return false;
  bool written = lseek(fd, 0, SEEK_END) >= 0 && WriteAll(fd, text.data(), text.size());
  close(fd);
  return written;
}

std::string Workspace::NoteTemporary(const Folder& folder) {
  std::string name = kTemporaryPrefix + run_ + "-" + std::to_string(++counter_) + kTemporarySuffix;
  const std::string where = folder.AbsolutePath();
  if (where.empty()) {
    errno = ENAMETOOLONG;
    return "";
  }
  return Note(kNotes, where + '\0' + name + '\0') ? name : "";
}

bool Workspace::NoteContents(const Folder& folder, const std::string& temporary, const std::string& target,
                             const FileIdentity& made, const FileIdentity& read) {
  const std::string where = folder.AbsolutePath();
  if (where.empty()) {
    errno = ENAMETOOLONG;
    return false;
  }
  return Note(kContents, where + '\0' + temporary + '\0' + target + '\0' + IdentityText(made) + '\0' +
                             IdentityText(read) + '\0');
}

void Workspace::RemoveRun(const Folder& work, const std::string& run) {
  Folder folder;
  if (!folder.OpenIn(work, run, false, 0)) return;
  // The last contents noted of each temporary file, by folder and name.
  std::map<std::pair<std::string, std::string>, Contents> contents;
  std::vector<std::string> fields = ReadFields(folder, kContents);
  for (size_t i = 0; i + 4 < fields.size(); i += 5)
    contents[{fields[i], fields[i + 1]}] = {fields[i + 2], IdentityFromText(fields[i + 3]),
                                            IdentityFromText(fields[i + 4])};
  fields = ReadFields(folder, kNotes);
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    auto noted = contents.find({fields[i], fields[i + 1]});
    RemoveNoted(run, fields[i], fields[i + 1], noted == contents.end() ? nullptr : &noted->second);
  }
  for (const std::string& name : folder.Names()) folder.Remove(name);
  folder = Folder();
  work.RemoveFolder(run);
}

void Workspace::Sweep(const Folder& work) {
  for (const std::string& name : work.Names()) {
    if (!StartsWith(name, kRunPrefix) || !EndsWith(name, kLockSuffix)) continue;
    int lock = work.OpenRead(name);
    if (lock < 0) continue;
    // A lock that can be taken belongs to a run that is gone.
    if (LockFile(lock, false) && work.Identify(name).SameObject(IdentityOf(lock))) {
      RemoveRun(work, name.substr(0, name.size() - std::strlen(kLockSuffix)));
      work.Remove(name);
    }
    close(lock);
  }
  work.Sync();
}

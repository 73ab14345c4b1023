#include "engine/workspace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace {

constexpr const char kRunPrefix[] = "run-";
constexpr const char kLockSuffix[] = ".lock";
constexpr const char kNotes[] = "temporaries";
constexpr const char kTemporaryPrefix[] = ".heurscan-";
constexpr const char kTemporarySuffix[] = ".tmp";
// Fresh names are tried this many times before the run gives up.
constexpr int kAttempts = 16;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The notes of a run: the absolute folder and the name of each temporary
// file, each ended by a zero byte.
std::vector<std::pair<std::string, std::string>> ReadNotes(const Folder& run) {
  std::vector<std::pair<std::string, std::string>> notes;
  int fd = run.OpenRead(kNotes);
  if (fd < 0) return notes;
  std::string text;
  char buffer[4096];
  for (int64_t at = 0;;) {
    long long n = ReadAt(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
    at += n;
  }
  close(fd);
  std::vector<std::string> fields;
  for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(text.substr(start, end - start));
  for (size_t i = 0; i + 1 < fields.size(); i += 2) notes.emplace_back(fields[i], fields[i + 1]);
  return notes;
}

// Removes a noted temporary file if it is still there and still a file of
// this user's named as the run's.
void RemoveNoted(const std::string& run, const std::string& folderPath, const std::string& name) {
  if (!StartsWith(name, kTemporaryPrefix + run + "-") || !EndsWith(name, kTemporarySuffix)) return;
  Folder folder;
  struct stat st;
  if (!folder.Open(folderPath) || !folder.Stat(name, &st) || !S_ISREG(st.st_mode)) return;
#ifndef _WIN32
  if (st.st_uid != geteuid()) return;
#endif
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

std::string Workspace::NoteTemporary(const Folder& folder) {
  std::string name = kTemporaryPrefix + run_ + "-" + std::to_string(++counter_) + kTemporarySuffix;
  const std::string where = folder.AbsolutePath();
  if (where.empty()) {
    errno = ENAMETOOLONG;
    return "";
  }
  std::string note = where + '\0' + name + '\0';
  std::lock_guard<std::mutex> hold(notes_);
  int fd = folder_.OpenOrCreate(kNotes, 0600);
  if (fd < 0) return "";
  bool written = lseek(fd, 0, SEEK_END) >= 0 && WriteAll(fd, note.data(), note.size());
  close(fd);
  return written ? name : "";
}

void Workspace::RemoveRun(const Folder& work, const std::string& run) {
  Folder folder;
  if (!folder.OpenIn(work, run, false, 0)) return;
  for (const auto& [folderPath, name] : ReadNotes(folder)) RemoveNoted(run, folderPath, name);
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

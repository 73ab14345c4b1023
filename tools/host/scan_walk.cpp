#include "tools/host/scan_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "engine/open_file.h"
#ifdef _WIN32
#include "engine/win32/file_id.h"
#endif

namespace scanwalk {

namespace {

// Windows takes either separator. There an entry is joined with the one its
// folder is written with (a backslash unless the folder has slashes only), so
// that a printed path never mixes the two.
#ifdef _WIN32
constexpr const char* kSeparators = "\\/";
char SeparatorOf(const std::string& folder) {
  return folder.find('\\') == std::string::npos && folder.find('/') != std::string::npos ? '/' : '\\';
}
#else
constexpr const char* kSeparators = "/";
char SeparatorOf(const std::string&) { return '/'; }
#endif

std::string Join(const std::string& folder, const std::string& name) {
  char separator = SeparatorOf(folder);
  bool ends = !folder.empty() && (folder.back() == '/' || folder.back() == separator);
  return ends ? folder + name : folder + separator + name;
}

// The next path of a list on standard input; false at its end. Read with
// getdelim: a path per call, where std::cin, kept in step with stdio, takes
// the list a character at a time.
bool NextListed(bool nullSeparated, std::string* path) {
  static char* buffer = nullptr;
  static size_t capacity = 0;
  const char delimiter = nullSeparated ? '\0' : '\n';
  ssize_t n = getdelim(&buffer, &capacity, delimiter, stdin);
  if (n < 0) return false;
  path->assign(buffer, size_t(n));
  if (!path->empty() && path->back() == delimiter) path->pop_back();
  if (!nullSeparated && !path->empty() && path->back() == '\r') path->pop_back();
  return true;
}

EntryKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// Folders are walked through descriptors, each entry reached relative to its
// folder, so paths past PATH_MAX still resolve. Windows has no such calls
// (openat, fstatat, fdopendir) and no inode numbers: there a folder's
// descriptor is a placeholder, every entry is reached and opened by its whole
// path, and a folder's identity is its file index.
#ifdef _WIN32
int OpenFolderAt(int, const std::string&, const std::string&, bool) { return 0; }
DIR* ListFolder(int, const std::string& folder) { return opendir(folder.c_str()); }
void CloseFolder(int) {}
int StatAt(int, const std::string&, const std::string& path, struct stat* st, bool) {
  return stat(path.c_str(), st);
}
std::pair<uint64_t, uint64_t> FolderId(const std::string& path, const struct stat&) {
  return VxFileId(path.c_str());
}
bool OpenFolderId(int, const std::string& path, std::pair<uint64_t, uint64_t>* id) {
  *id = VxFileId(path.c_str());
  return true;
}
Visit FileVisit(int, const std::string&, const std::string& path) { return {path, ""}; }
// Windows' listings carry no kinds: each entry is looked at by its stat.
EntryKind KindOf(const dirent*) { return EntryKind::kUnknown; }
#else
// A folder swapped for a link since the listing is not followed unless follow.
int OpenFolderAt(int base, const std::string& name, const std::string&, bool follow) {
  return openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
}
// The names are read through a second descriptor, since closedir closes the
// one it was given and fd stays the base of every entry below.
DIR* ListFolder(int fd, const std::string&) {
  int listFd = dup(fd);
  DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
  if (!dir && listFd >= 0) {
    int error = errno;
    close(listFd);
    errno = error;
  }
  return dir;
}
void CloseFolder(int fd) { close(fd); }
int StatAt(int base, const std::string& name, const std::string&, struct stat* st, bool follow) {
  return fstatat(base, name.c_str(), st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}
std::pair<uint64_t, uint64_t> FolderId(const std::string&, const struct stat& st) {
  return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}
bool OpenFolderId(int fd, const std::string&, std::pair<uint64_t, uint64_t>* id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *id = FolderId("", st);
  return true;
}
// The kind the listing gives, where the file system tells it.
EntryKind KindOf(const dirent* entry) {
  switch (entry->d_type) {
    case DT_REG: return EntryKind::kFile;
    case DT_DIR: return EntryKind::kFolder;
    case DT_LNK: return EntryKind::kLink;
    case DT_UNKNOWN: return EntryKind::kUnknown;
    default: return EntryKind::kOther;
  }
}
// A file too long for one open is opened here, relative to its folder,
// without blocking (a FIFO is refused by the scan's own open, as anywhere else).
Visit FileVisit(int base, const std::string& name, const std::string& path) {
  if (path.size() < PATH_MAX) return {path, ""};
  int fd = openat(base, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {path, OpenFailure(path, errno)};
  Visit visit{path, ""};
  visit.opened = std::shared_ptr<const int>(new int(fd), [](const int* p) {
    close(*p);
    delete p;
  });
  return visit;
}
#endif

}  // namespace

bool Walker::Excluded(const std::string& path) const {
  std::string name = path.substr(path.find_last_of(kSeparators) + 1);
  for (const std::string& glob : options_.excludes) {
    if (fnmatch(glob.c_str(), path.c_str(), 0) == 0 || fnmatch(glob.c_str(), name.c_str(), 0) == 0)
      return true;
  }
  return false;
}

bool Walker::Skipped(const std::pair<uint64_t, uint64_t>& id) {
  if (std::find(options_.skipped.begin(), options_.skipped.end(), id) == options_.skipped.end()) return false;
  ++counts_.excluded;
  return true;
}

void Walker::Run(const std::vector<std::string>& arguments, const Sink& sink) {
  for (const std::string& argument : arguments) {
    if (argument != "-") {
      Argument(argument, sink);
      continue;
    }
    std::string listed;
    while (NextListed(options_.nullSeparated, &listed)) {
      if (!listed.empty()) Listed(listed, sink);
    }
  }
}

// A listed path costs no stat of its own: the scan's open tells a file from
// a folder (and refuses what is neither). On Windows the open tells a
// folder from nothing else that cannot be opened.
void Walker::Listed(const std::string& path, const Sink& sink) {
#ifndef _WIN32
  if (Excluded(path)) {
    ++counts_.excluded;
    return;
  }
  Visit visit{path, ""};
  visit.listed = true;
  sink(std::move(visit));
  return;
#endif
  Argument(path, sink);
}

std::string NamedPathFailure(const std::string& path, int error) {
  struct stat link;
  if (error == ENOENT && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
    return "dangling symbolic link";
  return OpenFailure(path, error);
}

void Walker::Argument(const std::string& argument, const Sink& sink) {
  if (Excluded(argument)) {
    ++counts_.excluded;
    return;
  }
  struct stat st;
  if (stat(argument.c_str(), &st) != 0) {
    sink({argument, NamedPathFailure(argument, errno)});
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    sink({argument, ""});
    return;
  }
  int fd = OpenFolderAt(AT_FDCWD, argument, argument, true);
  if (fd < 0) {
    sink({argument, "cannot read folder: " + OpenFailure(argument, errno)});
    return;
  }
  folders_.assign(1, FolderId(argument, st));
  if (Skipped(folders_[0])) {
    CloseFolder(fd);
    return;
  }
  Folder(fd, argument, sink);
  folders_.clear();
}

void Walker::Folder(int fd, const std::string& folder, const Sink& sink) {
  DIR* dir = ListFolder(fd, folder);
  if (!dir) {
    int error = errno;
    CloseFolder(fd);
    sink({folder, "cannot read folder: " + OpenFailure(folder, error)});
    return;
  }
  // One folder's names are held at a time, for the order; never the tree's.
  std::vector<std::pair<std::string, EntryKind>> entries;
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(std::move(name), KindOf(entry));
  }
  int readError = errno;
  closedir(dir);
  if (readError) {
    CloseFolder(fd);
    sink({folder, "cannot read folder: " + OpenFailure(folder, readError)});
    return;
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, kind] : entries) Entry(fd, name, kind, Join(folder, name), sink);
  CloseFolder(fd);
}

// A file the listing names as one is handed on without a stat: the scan's
// open tells what it is (and refuses what is no regular file), as it would
// for a file that changed since the listing. Only links and entries of an
// unknown kind are looked at first; a folder is opened without following a
// link and identified by its descriptor.
void Walker::Entry(int folderFd, const std::string& name, EntryKind kind, const std::string& path,
                   const Sink& sink) {
  if (Excluded(path)) {
    ++counts_.excluded;
    return;
  }
  struct stat st;
  if (kind == EntryKind::kUnknown) {
    if (StatAt(folderFd, name, path, &st, false) != 0) {
      sink({path, OpenFailure(path, errno)});
      return;
    }
    kind = KindOf(st);
  }
  if (kind == EntryKind::kLink) {
    if (!options_.followSymlinks) {
      ++counts_.skippedLinks;
      return;
    }
    if (StatAt(folderFd, name, path, &st, true) != 0) {
      int error = errno;
      sink({path, error == ENOENT ? "dangling symbolic link" : OpenFailure(path, error)});
      return;
    }
    kind = KindOf(st);
  }
  if (kind != EntryKind::kFolder) {
    sink(FileVisit(folderFd, name, path));
    return;
  }
  int fd = OpenFolderAt(folderFd, name, path, options_.followSymlinks);
  if (fd < 0) {
    sink({path, "cannot read folder: " + OpenFailure(path, errno)});
    return;
  }
  std::pair<uint64_t, uint64_t> id;
  if (!OpenFolderId(fd, path, &id)) {
    int error = errno;
    CloseFolder(fd);
    sink({path, "cannot read folder: " + OpenFailure(path, error)});
    return;
  }
  if (Skipped(id)) {
    CloseFolder(fd);
    return;
  }
  if (std::find(folders_.begin(), folders_.end(), id) != folders_.end()) {
    CloseFolder(fd);
    sink({path, "symbolic link loop"});
    return;
  }
  folders_.push_back(id);
  Folder(fd, path, sink);
  folders_.pop_back();
}

}  // namespace scanwalk

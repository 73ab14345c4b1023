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
#include <iostream>

#include "tools/host/open_file.h"

namespace scanwalk {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The next path of a list on standard input; false at its end.
bool NextListed(bool nullSeparated, std::string* path) {
  if (!std::getline(std::cin, *path, nullSeparated ? '\0' : '\n')) return false;
  if (!nullSeparated && !path->empty() && path->back() == '\r') path->pop_back();
  return true;
}

}  // namespace

bool Walker::Excluded(const std::string& path) const {
  std::string name = path.substr(path.find_last_of('/') + 1);
  for (const std::string& glob : options_.excludes) {
    if (fnmatch(glob.c_str(), path.c_str(), 0) == 0 || fnmatch(glob.c_str(), name.c_str(), 0) == 0)
      return true;
  }
  return false;
}

void Walker::Run(const std::vector<std::string>& arguments, const Sink& sink) {
  for (const std::string& argument : arguments) {
    if (argument != "-") {
      Argument(argument, sink);
      continue;
    }
    std::string listed;
    while (NextListed(options_.nullSeparated, &listed)) {
      if (!listed.empty()) Argument(listed, sink);
    }
  }
}

void Walker::Argument(const std::string& argument, const Sink& sink) {
  if (Excluded(argument)) {
    ++counts_.excluded;
    return;
  }
  struct stat st;
  if (stat(argument.c_str(), &st) != 0) {
    int error = errno;
    struct stat link;
    if (error == ENOENT && lstat(argument.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      sink({argument, "dangling symbolic link"});
    } else {
      sink({argument, OpenFailure(argument, error)});
    }
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    sink({argument, ""});
    return;
  }
  int fd = open(argument.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    sink({argument, "cannot read folder: " + OpenFailure(argument, errno)});
    return;
  }
  folders_.assign(1, {uint64_t(st.st_dev), uint64_t(st.st_ino)});
  Folder(fd, argument, sink);
  folders_.clear();
}

void Walker::Folder(int fd, const std::string& folder, const Sink& sink) {
  // The names are read through a second descriptor, since closedir closes
  // the one it was given and fd stays the base of every entry below.
  int listFd = dup(fd);
  DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
  if (!dir) {
    int error = errno;
    if (listFd >= 0) close(listFd);
    close(fd);
    sink({folder, "cannot read folder: " + OpenFailure(folder, error)});
    return;
  }
  // One folder's names are held at a time, for the order; never the tree's.
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  int readError = errno;
  closedir(dir);
  if (readError) {
    close(fd);
    sink({folder, "cannot read folder: " + OpenFailure(folder, readError)});
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) Entry(fd, name, Join(folder, name), sink);
  close(fd);
}

void Walker::Entry(int folderFd, const std::string& name, const std::string& path, const Sink& sink) {
  if (Excluded(path)) {
    ++counts_.excluded;
    return;
  }
  struct stat st;
  if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    sink({path, OpenFailure(path, errno)});
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    if (!options_.followSymlinks) {
      ++counts_.skippedLinks;
      return;
    }
    if (fstatat(folderFd, name.c_str(), &st, 0) != 0) {
      int error = errno;
      sink({path, error == ENOENT ? "dangling symbolic link" : OpenFailure(path, error)});
      return;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    if (path.size() < PATH_MAX) {
      sink({path, ""});
      return;
    }
    // Too long for one open: opened here, relative to its folder, without
    // blocking (a FIFO is refused by the scan's own open, as anywhere else).
    int fd = openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      sink({path, OpenFailure(path, errno)});
      return;
    }
    Visit visit{path, ""};
    visit.opened = std::shared_ptr<const int>(new int(fd), [](const int* p) {
      close(*p);
      delete p;
    });
    sink(std::move(visit));
    return;
  }
  std::pair<uint64_t, uint64_t> id{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  if (std::find(folders_.begin(), folders_.end(), id) != folders_.end()) {
    sink({path, "symbolic link loop"});
    return;
  }
  // A folder swapped for a link since the stat is not followed unless links are.
  int fd = openat(folderFd, name.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | (options_.followSymlinks ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    sink({path, "cannot read folder: " + OpenFailure(path, errno)});
    return;
  }
  folders_.push_back(id);
  Folder(fd, path, sink);
  folders_.pop_back();
}

}  // namespace scanwalk

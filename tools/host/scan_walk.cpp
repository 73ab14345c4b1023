#include "tools/host/scan_walk.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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
  if (S_ISDIR(st.st_mode)) {
#ifdef _WIN32
    folders_.assign(1, VxFileId(argument.c_str()));  // st_ino is always 0 there
#else
    folders_.assign(1, {uint64_t(st.st_dev), uint64_t(st.st_ino)});
#endif
    Folder(argument, sink);
    folders_.clear();
  } else {
    sink({argument, ""});
  }
}

void Walker::Folder(const std::string& folder, const Sink& sink) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    sink({folder, "cannot read folder: " + OpenFailure(folder, errno)});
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
    sink({folder, "cannot read folder: " + OpenFailure(folder, readError)});
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = Join(folder, name);
    if (Excluded(path)) {
      ++counts_.excluded;
      continue;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      sink({path, OpenFailure(path, errno)});
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (!options_.followSymlinks) {
        ++counts_.skippedLinks;
        continue;
      }
      if (stat(path.c_str(), &st) != 0) {
        int error = errno;
        sink({path, error == ENOENT ? "dangling symbolic link" : OpenFailure(path, error)});
        continue;
      }
    }
    if (!S_ISDIR(st.st_mode)) {
      sink({path, ""});
      continue;
    }
#ifdef _WIN32
    std::pair<uint64_t, uint64_t> id = VxFileId(path.c_str());  // st_ino is always 0 there
#else
    std::pair<uint64_t, uint64_t> id{uint64_t(st.st_dev), uint64_t(st.st_ino)};
#endif
    if (std::find(folders_.begin(), folders_.end(), id) != folders_.end()) {
      sink({path, "symbolic link loop"});
      continue;
    }
    folders_.push_back(id);
    Folder(path, sink);
    folders_.pop_back();
  }
}

}  // namespace scanwalk

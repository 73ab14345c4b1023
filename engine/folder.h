// An open folder and the operations that cleaning and the quarantine make on
// the entries in it. On POSIX every operation is relative to the folder's
// descriptor and none follows a link at the entry's name, so once the folder
// is open, a rename of its path or a link swapped in for it cannot redirect
// what is done: it happens in the folder that was opened, or not at all.
// Windows has no descriptor-relative calls: there a folder is its path and
// each entry is reached by the joined path (opened without following a
// reparse point), a path-based variant that a folder swapped while a
// cleaning runs can still redirect.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/file_identity.h"

class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder at path, as named (links in the path are followed: it
  // is the path the user gave). False with errno set.
  bool Open(const std::string& path);
  // Opens the subfolder name, never through a link; creates it with mode
  // when create and it is missing. False with errno set.
  bool OpenIn(const Folder& parent, const std::string& name, bool create, int mode);
  bool is_open() const;

  const std::string& path() const { return path_; }
  // The path of an entry, for messages and for the module.
  std::string Join(const std::string& name) const;
  // The folder's own identity (device and inode); unknown when not open.
  FileIdentity identity() const;
  // The folder's absolute path now, as the system resolves it; empty when
  // the system cannot tell it (a path longer than it names).
  std::string AbsolutePath() const;

  // Read only, never through a link (errno ELOOP), never blocking on a fifo.
  int OpenRead(const std::string& name) const;
  // A new file, read and write, created exclusively with mode (EEXIST when
  // anything is at the name, a link included).
  int Create(const std::string& name, int mode) const;
  // Read and write, created with mode when missing; never through a link.
  int OpenOrCreate(const std::string& name, int mode) const;
  // The entry itself, never what a link at the name points to.
  bool Stat(const std::string& name, struct stat* st) const;
  // The entry's identity (never a link's target); unknown when there is none.
  FileIdentity Identify(const std::string& name) const;
  // Swaps two entries in one step. False with errno ENOSYS or EINVAL where
  // the system or the file system has no such step.
  bool Exchange(const std::string& a, const std::string& b) const;
  // Renames from to to, replacing what is there.
  bool Replace(const std::string& from, const std::string& to) const { return MoveOver(from, *this, to); }
  // Moves from into another folder of the same file system as to, replacing
  // what is there.
  bool MoveOver(const std::string& from, const Folder& target, const std::string& to) const;
  // Renames from to to, never over an existing entry (errno EEXIST).
  bool RenameNew(const std::string& from, const std::string& to) const { return MoveNew(from, *this, to); }
  // Moves from into another folder of the same file system as to, never over
  // an existing entry (errno EEXIST).
  bool MoveNew(const std::string& from, const Folder& target, const std::string& to) const;
  bool Remove(const std::string& name) const;
  bool MakeFolder(const std::string& name, int mode) const;
  bool RemoveFolder(const std::string& name) const;
  // The names in the folder, without "." and ".."; empty on failure.
  std::vector<std::string> Names() const;
  // Makes the folder's entries durable (its renames and removals).
  bool Sync() const;

 private:
  std::string path_;
  int fd_ = -1;  // POSIX: the folder's descriptor
  bool open_ = false;
};

// The identity of an open file; unknown on failure.
FileIdentity IdentityOf(int fd);
// A lock on the whole of an open file, shared by every process that honours
// it; exclusive, and waiting for it unless wait is false (then false when it
// is held). Released when the descriptor is closed.
bool LockFile(int fd, bool wait);
// Up to size bytes from offset; -1 on an error.
long long ReadAt(int fd, void* buffer, size_t size, int64_t offset);
bool WriteAll(int fd, const void* data, size_t size);
// name in folder ("." names the working folder: name alone).
std::string JoinPath(const std::string& folder, const std::string& name);
// The folder part and the last name of a path ("." for a bare name).
void SplitPath(const std::string& path, std::string* folder, std::string* name);

// What tells that a path still names the file that was scanned: its device
// and inode, its size and its modification time, taken from one stat. A file
// swapped in between the scan and a cleaning (another file, a link, a fifo)
// differs in at least one of them. Windows' stat gives no inode: there a
// stat's identity is the size and the modification time alone, and the
// object (volume serial number and file index) comes from an open handle
// (engine/folder.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool objectKnown = false;  // device and inode were taken
  int64_t size = -1;         // -1: no identity was taken
  int64_t mtimeNs = 0;

  bool known() const { return size >= 0; }
  // The same file object, whatever its contents now.
  bool SameObject(const FileIdentity& other) const {
    return objectKnown && other.objectKnown && device == other.device && inode == other.inode;
  }
  // The same contents as far as the identity tells: size and modification
  // time, and the object where both know it.
  bool Matches(const FileIdentity& other) const {
    return known() && size == other.size && mtimeNs == other.mtimeNs &&
           (!objectKnown || !other.objectKnown || SameObject(other));
  }

  static FileIdentity Of(const struct stat& st) {
    FileIdentity id;
    id.size = int64_t(st.st_size);
#ifdef _WIN32
    id.mtimeNs = int64_t(st.st_mtime) * 1000000000;
#else
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    id.objectKnown = true;
    id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
    return id;
  }
};

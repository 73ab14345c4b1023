// What tells that a path still names the file that was scanned: its device
// and inode, its size and its modification time, taken from one stat. A file
// swapped in between the scan and a cleaning (another file, a link, a fifo)
// differs in at least one of them. Windows' stat gives no inode: there the
// identity is the size and the modification time.
#pragma once

#include <sys/stat.h>

#include <cstdint>

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;  // -1: no identity was taken
  int64_t mtimeNs = 0;

  bool known() const { return size >= 0; }
  // The same file object, whatever its contents now.
  bool SameObject(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator==(const FileIdentity& other) const = default;

  static FileIdentity Of(const struct stat& st) {
    FileIdentity id;
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    id.size = int64_t(st.st_size);
#ifdef _WIN32
    id.mtimeNs = int64_t(st.st_mtime) * 1000000000;
#else
    id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
    return id;
  }
};

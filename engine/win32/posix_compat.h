// The POSIX calls the host tool makes, for its Windows build (forced in by
// tools/host/CMakeLists.txt, never included by hand). Windows has no links,
// sockets, close-on-exec or non-blocking opens of files, so those tests and
// flags are empty; files are opened in binary mode throughout.
#pragma once

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
// The walk names the working folder as the base of an argument's path.
#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(mode) 0
#endif
#ifndef STDERR_FILENO
#define STDERR_FILENO 2
#endif

// Every open, fopen and stream of the tool reads and writes exact bytes.
inline const int vx_binary_mode = (_fmode = _O_BINARY, 0);

inline int lstat(const char* path, struct stat* st) { return stat(path, st); }
inline int fsync(int fd) { return _commit(fd); }
// Permissions beyond read-only have no Windows meaning.
inline int fchmod(int, int) { return 0; }

// The C library there has no getdelim: the same contract (the delimiter kept,
// the buffer grown with realloc and zero-terminated, -1 at the end of input),
// one character at a time.
inline long getdelim(char** line, size_t* capacity, int delimiter, FILE* stream) {
  if (!line || !capacity || !stream) return -1;
  size_t length = 0;
  for (int c; (c = std::getc(stream)) != EOF;) {
    if (length + 2 > *capacity) {
      size_t grown = *capacity < 64 ? 64 : *capacity * 2;
      char* bigger = static_cast<char*>(std::realloc(*line, grown));
      if (!bigger) return -1;
      *line = bigger;
      *capacity = grown;
    }
    (*line)[length++] = char(c);
    if (c == delimiter) break;
  }
  if (length == 0) return -1;
  (*line)[length] = 0;
  return long(length);
}

// A file's or folder's identity, as device and inode are on POSIX: the
// volume serial number and the file index ({0, 0} when it cannot be had;
// defined in win32/file_id.cpp).
std::pair<uint64_t, uint64_t> VxFileId(const char* path);

// The POSIX calls the engine side, the host tool and the tests make, for
// their Windows build (forced in by engine/, tools/host/ and tests/
// CMakeLists.txt, never included by hand). Windows has no links, sockets,
// close-on-exec or non-blocking opens of files, so those tests and flags are
// empty; files are opened in binary mode throughout, since every one of these
// programs reads and writes exact bytes.
#pragma once

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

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

inline int mkdir(const char* path, int /*mode*/) { return _mkdir(path); }

// mkstemps: the XXXXXX before the suffix become a fresh name, created
// exclusively.
inline int mkstemps(char* pattern, int suffixLength) {
  size_t length = std::strlen(pattern);
  if (length < size_t(suffixLength) + 6) return -1;
  char* x = pattern + length - suffixLength - 6;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (int i = 0; i < 6; ++i) x[i] = kLetters[random() % (sizeof kLetters - 1)];
    int fd = _open(pattern, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) return fd;
  }
  return -1;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name)) return 0;
  return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }

// The few POSIX calls the portable tests make, for the Windows build of the
// tests (forced in by tests/CMakeLists.txt, never included by hand). Files
// are opened in binary mode: the tests write exact bytes.
#pragma once

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <random>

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

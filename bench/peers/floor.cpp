// The floor of the peer benchmark: what any scanner of these files must at
// least do. For each path (arguments, or one a line on standard input when
// the only argument is "-"): open, read the first and the last 4 KiB, close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

constexpr size_t kChunk = 4096;

// False when the file cannot be opened or read.
bool Touch(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  char buffer[kChunk];
  bool ok = fstat(fd, &st) == 0 && pread(fd, buffer, kChunk, 0) >= 0;
  if (ok && st.st_size > static_cast<off_t>(kChunk)) {
    ok = pread(fd, buffer, kChunk, st.st_size - static_cast<off_t>(kChunk)) >= 0;
  }
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int failed = 0;
  if (argc == 2 && std::strcmp(argv[1], "-") == 0) {
    for (std::string line; std::getline(std::cin, line);) failed += !Touch(line);
  } else {
    for (int i = 1; i < argc; ++i) failed += !Touch(argv[i]);
  }
  return failed ? 1 : 0;
}

// The floor of the peer benchmark: what any scanner of these files must at
// least do. For each path (arguments, or one a line on standard input when
// the only argument is "-"): open, read the first and the last 4 KiB, close.
//
//   bench_peer_floor [-j N] PATH... | -
//
// With -j N the paths are read first and N threads take them one after the
// other from a shared counter: the floor a scan on N threads is held to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// The lines of standard input, read the way the scan reads its list.
std::vector<std::string> ListedPaths() {
  std::vector<std::string> paths;
  char* line = nullptr;
  size_t capacity = 0;
  for (ssize_t n; (n = getline(&line, &capacity, stdin)) >= 0;) {
    if (n > 0 && line[n - 1] == '\n') --n;
    if (n > 0) paths.emplace_back(line, size_t(n));
  }
  std::free(line);
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-j") == 0) {
    threads = std::atoi(argv[2]);
    first = 3;
    if (threads < 1) {
      std::fprintf(stderr, "bench_peer_floor: -j takes a positive count\n");
      return 2;
    }
  }
  std::vector<std::string> paths;
  if (argc == first + 1 && std::strcmp(argv[first], "-") == 0) paths = ListedPaths();
  else
    for (int i = first; i < argc; ++i) paths.emplace_back(argv[i]);

  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < paths.size();)
      if (!Touch(paths[i])) failed.fetch_add(1);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  return failed.load() ? 1 : 0;
}

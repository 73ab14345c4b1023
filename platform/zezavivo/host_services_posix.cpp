// PlatformLib's host services on POSIX: dladdr and dlopen, Windows paths
// mapped by host_path.h, the log drive under VX_LOG_DIR.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/zezavivo/host_path.h"
#include "platform/zezavivo/host_services.h"

namespace {

// Creates the directories above path, as far as they are missing.
// Folders made for the log are the user's own.
void MakeParentDirectories(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string prefix = path.substr(0, at);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

// The folder that stands for the log's drive: VX_LOG_DIR, else the user's
// state folder ($XDG_STATE_HOME, else ~/.local/state) with a folder of its
// own, never a folder that everybody can write. Empty when there is none.
std::string LogDirectory() {
  if (const char* set = std::getenv("VX_LOG_DIR"); set && *set) return set;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
    return std::string(state) + "/heurscan";
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::string(home) + "/.local/state/heurscan";
  return "";
}

}  // namespace

namespace hostsvc {

const char kSeparators[] = "/";

std::string ModuleFileOf(const void* address) {
  Dl_info info;
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return "";
  std::string file;
  if (map && map->l_name && map->l_name[0]) {
    file = map->l_name;
  } else {
    // The caller is the program itself, whose name dladdr gives only as
    // typed on the command line.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = 0;
      file = self;
    } else if (info.dli_fname) {
      file = info.dli_fname;
    }
  }
  if (file.empty()) return "";
  char* resolved = realpath(file.c_str(), nullptr);
  if (resolved) {
    file = resolved;
    std::free(resolved);
  }
  return file;
}

void* LoadModule(const char* path) {
  return dlopen(hostpath::MapModulePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}

bool UnloadModule(void* module) { return dlclose(module) == 0; }

void* ModuleEntry(void* module, const char* name) { return dlsym(module, name); }

int32_t AppendToLog(const char* logPath, const std::string& text) {
  std::string logDirectory = LogDirectory();
  if (logDirectory.empty()) return 0;
  std::string host = hostpath::MapLogPath(logPath, logDirectory);
  MakeParentDirectories(host);
  // A link planted at the log's name is refused, not followed, and a FIFO
  // there does not stall the write; a new log is readable by its owner only.
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                0600);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return 0;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  return done == text.size() ? 1 : 0;
}

}  // namespace hostsvc

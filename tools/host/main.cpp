// heurscan: the engine side of the module on the command line. It loads the
// module as an engine does and hands it files.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/host/command.h"
#include "tools/host/engine.h"

#ifndef VX_VERSION
#define VX_VERSION "0.0.0"
#endif

std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

namespace {

// The module directory: --module-dir, else $VX_MODULE_DIR, else the folder
// "module" beside the folder that holds this program.
std::string DefaultModuleDirectory() {
  if (const char* env = std::getenv("VX_MODULE_DIR"); env && *env) return env;
  char self[PATH_MAX];
#ifdef _WIN32
  const char* separators = "\\/";
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) return "module";
#else
  const char* separators = "/";
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "module";
#endif
  self[n] = 0;
  std::string path(self);
  path = path.substr(0, path.find_last_of(separators));
  return path.substr(0, path.find_last_of(separators) + 1) + "module";
}

void Usage(FILE* out) {
  std::fprintf(out, "usage: heurscan [--module-dir DIR] COMMAND ARGS...\n       heurscan --version\n\ncommands:\n");
  for (const Command& c : Commands()) std::fprintf(out, "  %-8s %s\n", c.name, c.usage);
}

}  // namespace

int main(int argc, char** argv) {
  std::string moduleDirectory = DefaultModuleDirectory();
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("heurscan %s\n", VX_VERSION);
      return 0;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage(stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--module-dir") == 0 && i + 1 < argc) {
      moduleDirectory = argv[++i];
    } else {
      break;
    }
  }
  if (i >= argc) {
    Usage(stderr);
    return 2;
  }
  std::string name = argv[i++];
  std::vector<std::string> args(argv + i, argv + argc);
  for (const Command& c : Commands()) {
    if (name == c.name) {
      Engine engine(moduleDirectory);
      return c.run(engine, args);
    }
  }
  std::fprintf(stderr, "heurscan: unknown command %s\n", name.c_str());
  Usage(stderr);
  return 2;
}

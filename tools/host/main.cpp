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
#include <iostream>
#include <string>

#include "tools/host/command.h"
#include "tools/host/output.h"
#include "tools/host/tool_engine.h"
#include "tools/host/version.h"

std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

namespace {

// The module directory: $VX_MODULE_DIR, else the folder "module" beside the
// folder that holds this program (the build tree's and the installed layout).
// The deployed Windows folder is flat instead: the tool lies beside the
// module there and takes its own folder when it holds voridev1.dll.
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
#ifdef _WIN32
  if (GetFileAttributesA((path + "\\voridev1.dll").c_str()) != INVALID_FILE_ATTRIBUTES) return path;
#endif
  return path.substr(0, path.find_last_of(separators) + 1) + "module";
}

#ifdef _WIN32
constexpr const char* kModuleDirectoryHelp =
    "folder that holds the module (default: $VX_MODULE_DIR, else the tool's own folder when it "
    "holds voridev1.dll, else ..\\module beside the tool)";
#else
constexpr const char* kModuleDirectoryHelp =
    "folder that holds the module (default: $VX_MODULE_DIR, else ../module beside the tool)";
#endif

constexpr const char* kExitCodes =
    "Exit status: 0 nothing confirmed, 1 at least one detection record confirmed,\n"
    "2 an error (an input that cannot be opened or read, a module that does not\n"
    "start, a failed write of the output). An embedded-content hit alone is not\n"
    "a detection.";

// The help and version texts are output like any other: one that cannot be
// written is an error, said once on standard error.
int Written(int status) {
  std::cout.flush();
  if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good()) return status;
  ReportOutputFailure();
  return kExitError;
}

// Whether word is one of the arguments.
bool Named(const char* word, int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], word) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("heurscan: scans 32-bit PE files with the heuristic module, as an engine does.",
               "heurscan");
  app.footer(kExitCodes);
  // Options are "--name" on Windows too: an absolute path "/dir/file" given to
  // the Windows build is a path, not an option.
  app.allow_windows_style_options(false);
  app.require_subcommand(0, 1);
  std::string moduleDirectory = DefaultModuleDirectory();
  app.add_option("--module-dir", moduleDirectory,
                 kModuleDirectoryHelp)
      ->type_name("DIR");
  bool version = false;
  app.add_flag("-V,--version", version, "print the versions of the tool and the module, and exit");

  std::function<int(ToolEngine&)> run;
  for (const Command& command : Commands()) {
    CLI::App* sub = app.add_subcommand(command.name, command.summary);
    sub->fallthrough();  // global options also after the command
    // Only a command named on the command line can run or have its help
    // shown, so only such a command gets its options: the options of every
    // command were a sixth of a one-file scan's instructions. The others are
    // names and summaries for the tool's own help.
    if (!Named(command.name, argc, argv)) continue;
    auto runner = command.define(*sub);
    sub->callback([&run, runner] { run = runner; });
  }
  CLI::App* help = app.add_subcommand("help", "show the help of the tool or of a command");
  std::string helpTopic;
  help->add_option("COMMAND", helpTopic);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --version after a command stands on its own, as --help does: the
    // command's missing arguments are no error then.
    if (!version || dynamic_cast<const CLI::RequiredError*>(&error) == nullptr) {
      int status = app.exit(error);
      return Written(status == 0 ? kExitClean : kExitError);
    }
  }
  if (help->parsed()) {
    if (helpTopic.empty()) {
      // app.help() would describe the command that was parsed: help itself.
      std::fputs(app.get_formatter()->make_help(&app, "heurscan", CLI::AppFormatMode::Normal).c_str(), stdout);
    } else {
      CLI::App* topic = nullptr;
      try {
        topic = app.get_subcommand(helpTopic);
      } catch (const CLI::OptionNotFound&) {
        std::fprintf(stderr, "heurscan: no command %s\n", helpTopic.c_str());
        return kExitError;
      }
      std::fputs(topic->help("heurscan").c_str(), stdout);
    }
    return Written(kExitClean);
  }
  ToolEngine engine(moduleDirectory);
  if (version) return Written(PrintVersion(engine));
  if (!run) {
    std::fputs(app.help().c_str(), stderr);
    return kExitError;
  }
  return run(engine);
}

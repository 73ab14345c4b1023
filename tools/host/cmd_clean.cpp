// clean --id N [--action 147|173|175] FILE...: asks the module to clean each
// file for detection N, keeping a copy first (tools/host/CLEAN.md), and
// prints one JSON line per file.
#include <sys/stat.h>

#include <memory>

#include "tools/host/clean_file.h"
#include "tools/host/command.h"
#include "tools/host/output.h"
#include "tools/host/tool_engine.h"

namespace {

struct CleanOptions {
  clean::Request request;
  bool noBackup = false;
  std::vector<std::string> files;
};

int RunClean(ToolEngine& tool, CleanOptions& options) {
  clean::Request request = options.request;
  request.backup = !options.noBackup;
  if (!request.backupDir.empty()) {
    struct stat st;
    if (stat(request.backupDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "heurscan: --backup-dir %s is not a folder\n", request.backupDir.c_str());
      return kExitError;
    }
  }
  Engine* engine = tool.Cleaner();
  if (!engine) return kExitError;
  int status = kExitClean;
  for (const std::string& path : options.files) {
    clean::Outcome outcome = clean::CleanFile(*engine, path, request);
    Json line;
    PutPath(line, path);
    clean::Describe(request, outcome, line);
    if (!outcome.error.empty() || outcome.returned != 1) status = kExitError;
    if (!Stdout().Line(line)) return kExitError;
  }
  return status;
}

std::function<int(ToolEngine&)> DefineClean(CLI::App& command) {
  auto options = std::make_shared<CleanOptions>();
  command.add_option("--id", options->request.id, "detection id to clean (7422 repairs, 10112 deletes)")
      ->required()
      ->type_name("N");
  command.add_option("--action", options->request.action, "action code handed to HeurClean")
      ->check(CLI::IsMember({147, 173, 175}))
      ->capture_default_str();
  command.add_option("--backup-dir", options->request.backupDir,
                     "keep the copies in DIR instead of beside each file")
      ->type_name("DIR");
  command.add_flag("--no-backup", options->noBackup, "keep no copy (a repair cannot be undone)");
  command.add_option("FILE", options->files, "files to clean")->required();
  command.footer(
      "Before the module may change or delete a file (ids 7422 and 10112) the tool\n"
      "copies it to FILE.orig (FILE.orig.1 ... when that exists; never overwritten).\n"
      "Exit status: 0 when HeurClean handled every file, 2 otherwise.");
  return [options](ToolEngine& engine) { return RunClean(engine, *options); };
}

}  // namespace

VX_REGISTER_COMMAND(clean, "clean", "clean files for one detection through HeurClean", DefineClean);

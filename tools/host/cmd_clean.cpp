// clean --id N [--action 147|173|175] [--force] FILE...: cleans each file for
// detection N through the module's HeurClean, only when a scan of it confirms
// N now (unless --force), keeping the original in the quarantine
// (tools/host/CLEAN.md); one line per file.
#include <memory>

#include "engine/clean.h"
#include "engine/quarantine.h"
#include "tools/host/clean_report.h"
#include "tools/host/command.h"
#include "tools/host/output.h"
#include "tools/host/tool_engine.h"

namespace {

struct CleanOptions {
  clean::Request request;
  std::string quarantine;
  bool noBackup = false;
  bool quiet = false;
  std::string format = "json";
  std::vector<std::string> files;
};

int RunClean(ToolEngine& tool, CleanOptions& options) {
  Quarantine quarantine;
  std::string error;
  if (!quarantine.Open(options.quarantine.empty() ? Quarantine::DefaultFolder() : options.quarantine, &error)) {
    std::fprintf(stderr, "heurscan: %s\n", error.c_str());
    return kExitError;
  }
  if (options.noBackup) WarnNoBackup();
  Engine* engine = tool.Cleaner();
  if (!engine) return kExitError;
  clean::Cleaner cleaner(*engine, quarantine, !options.noBackup);
  if (!cleaner.Start(&error)) {
    std::fprintf(stderr, "heurscan: %s\n", error.c_str());
    return kExitError;
  }
  CleanCounts counts;
  size_t handled = 0;
  for (const std::string& path : options.files) {
    ++handled;
    clean::Result result = cleaner.Clean(engine->Files(), path, options.request);
    counts.Count(result);
    bool written;
    if (options.format == "text") {
      written = Stdout().Line(CleaningText(path, result));
    } else {
      Json line;
      PutPath(line, path);
      DescribeCleaning(result, line);
      written = Stdout().Line(line);
    }
    // With the output gone nobody would learn of further changes: the file
    // at hand is said on stderr, and no other file is touched.
    if (!written) {
      ReportUnwrittenChanges(path, {result});
      break;
    }
  }
  if (!options.quiet)
    std::fprintf(stderr, "heurscan: %zu files, %s, %llu not detected, %llu errors\n", handled,
                 counts.Text().c_str(), (unsigned long long)counts.notDetected,
                 (unsigned long long)counts.errors);
  if (counts.errors || Stdout().failed()) return kExitError;
  return counts.notCleaned ? kExitDetected : kExitClean;
}

std::function<int(ToolEngine&)> DefineClean(CLI::App& command) {
  auto options = std::make_shared<CleanOptions>();
  command.add_option("--id", options->request.id, "detection id to clean (7422 repairs, 10112 deletes)")
      ->required()
      ->type_name("N");
  command.add_option("--action", options->request.action, "action code handed to HeurClean")
      ->check(CLI::IsMember(std::vector<int32_t>{VORIDEV1_ACTION_CLEAN, VORIDEV1_ACTION_CLEAN_OTHER,
                                                  VORIDEV1_ACTION_CLEAN_OR_REPORT}))
      ->capture_default_str();
  command.add_flag("--force", options->request.force,
                   "clean without first confirming the detection on the file (an engine's own verdict)");
  command.add_option("--quarantine", options->quarantine,
                     "keep the originals in DIR (default $XDG_STATE_HOME/heurscan/quarantine)")
      ->type_name("DIR");
  command.add_flag("--no-backup", options->noBackup, "keep no original (a cleaning cannot be undone)");
  command.add_option("--format", options->format, "json (one object a line) or text")
      ->check(CLI::IsMember({"json", "text"}))
      ->capture_default_str();
  command.add_flag("-q,--quiet", options->quiet, "no summary on stderr");
  command.add_option("FILE", options->files, "files to clean")->required();
  command.footer(
      "Each file is scanned first and cleaned only when the module confirms\n"
      "detection N on it now (--force skips that). The module works on a private\n"
      "copy; the original is replaced in one step, and kept in the quarantine\n"
      "(heurscan quarantine list | restore ID). tools/host/CLEAN.md.\n"
      "Exit status: 0 every file cleaned or nothing to clean, 1 a confirmed\n"
      "detection not cleaned, 2 an error.");
  return [options](ToolEngine& engine) { return RunClean(engine, *options); };
}

}  // namespace

VX_REGISTER_COMMAND(clean, "clean", "clean files for one detection through HeurClean", DefineClean);

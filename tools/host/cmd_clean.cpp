// clean --id N [--action 147|173|175] [--force] FILE...: cleans each file for
// detection N through the module's HeurClean, only when a scan of it confirms
// N now (unless --force), keeping the original in the quarantine
// (tools/host/CLEAN.md); one line per file.
#include <memory>

#include "engine/clean.h"
#include "tools/host/clean_report.h"
#include "tools/host/command.h"
#include "tools/host/output.h"
#include "tools/host/tool_engine.h"

namespace {

// Filled while the command line is parsed and read once RunClean starts.
struct CleanOptions {
  clean::Request request;
  std::string quarantine;
  bool noBackup = false;
  bool quiet = false;
  std::string format = "json";
  std::vector<std::string> files;
};

// Works through the files in order with one scanner and one cleaner for the whole run. Engine,
// cleaner and scanner must all exist before the first file is touched, so a setup failure returns
// with every file as it was.
int RunClean(ToolEngine& tool, CleanOptions& options) {
  hs_engine* engine = tool.Open();
  if (!engine) return kExitError;
  ToolCleaner cleaner(engine, options.quarantine, options.noBackup);
  if (!cleaner.get()) return kExitError;
  if (options.noBackup) WarnNoBackup();
  ToolScanner scanner(engine);
  if (!scanner.get()) {
    std::fprintf(stderr, "heurscan: no scanner: %s\n", hs_strerror(scanner.status()));
    return kExitError;
  }
  const clean::Request& request = options.request;
  CleanCounts counts;
  size_t handled = 0;
  for (const std::string& path : options.files) {
    // Counted before the cleaning, so a file that ends the loop is included: when the output fails
    // at the second of five files, the summary says 2.
    ++handled;
    ToolCleaning cleaning;
    // A status other than HS_OK ends the run at once, without a summary, and leaves the later
    // files alone. An error recorded inside the answer is different: it is counted below and the
    // loop goes on.
    if (hs_clean_path(scanner.get(), cleaner.get(), path.c_str(), request.id, request.action,
                      request.force ? HS_CLEAN_FORCE : 0, cleaning.out()) != HS_OK) {
      std::fprintf(stderr, "heurscan: %s: %s\n", path.c_str(), hs_scanner_last_message(scanner.get()));
      return kExitError;
    }
    // One path and one id are asked for, so the answer is read at index 0 alone, here and for the
    // JSON.
    const clean::Result result = CleaningOf(cleaning.get(), 0, request.force);
    counts.Count(result);
    char* json = nullptr;
    // written turns false when the JSON cannot be made as well as when the line cannot be put out.
    // Either way the change has not been shown, and both cases take the same exit below.
    bool written = hs_cleaning_to_json(cleaning.get(), 0, &json) == HS_OK;
    std::string members = TakeText(json);
    if (written)
      written = Stdout().Line(options.format == "text" ? CleaningText(path, result) : WithPath(path, members));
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
  // Errors outrank detections left uncleaned: one error and one file not cleaned give kExitError.
  // Files on which the detection was not confirmed do not affect the status, so a run with nothing
  // but those gives kExitClean.
  if (counts.errors || Stdout().failed()) return kExitError;
  return counts.notCleaned ? kExitDetected : kExitClean;
}

std::function<int(ToolEngine&)> DefineClean(CLI::App& command) {
  // The parser keeps references to these members and writes them after this function has returned.
  // The returned lambda holds a copy of the shared pointer, which keeps the struct alive until the
  // command has run.
  auto options = std::make_shared<CleanOptions>();
  command.add_option("--id", options->request.id, "detection id to clean (7422 repairs, 10112 deletes)")
      ->required()
      ->type_name("N");
  // The list repeats the values of clean::kActions in clean_file.h; an action added to one has to
  // be added to the other to be accepted here.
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

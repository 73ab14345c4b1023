// scan PATH... | -: one JSON line per file, with what the real-type exports
// say of it and which of the module's detection records it meets, evaluated
// by libheurscan as an engine evaluates them (engine/record_eval.h,
// tools/host/SCAN.md, tools/host/OUTPUT.md). Files are scanned by worker
// threads after one LibInit, each worker with a scanner of its own (its own
// file-wrap object), and every file with its own handle, BlockCache and
// PeImage; lines come out in walk order. explain PATH...: the same lines with
// what decided each detector and record (engine/explain.h).
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "engine/clean.h"
#include "engine/folder.h"
#include "tools/host/clean_report.h"
#include "tools/host/command.h"
#include "tools/host/ordered_pipeline.h"
#include "tools/host/output.h"
#include "tools/host/scan_progress.h"
#include "tools/host/scan_walk.h"
#include "tools/host/tool_engine.h"

namespace {

struct ScanOptions {
  std::vector<std::string> paths;
  scanwalk::Options walk;
  int jobs = 0;
  bool realtypeOnly = false;
  bool recordsOnly = false;
  bool quiet = false;
  bool onlyDetected = false;
  std::string format = "json";
  std::string maxFilesize;
  int64_t maxBytes = -1;
  bool clean = false;
  bool noBackup = false;
  std::string quarantine;
  bool explain = false;
  std::vector<uint32_t> records;    // with explain: the records to explain
  std::vector<uint32_t> detectors;  // with explain: the detectors to explain
  bool explainAll = false;
};

// The outcome of one file, as the output and the summary need it.
struct Scanned {
  std::string path;
  std::string line;
  std::string why;  // why the file was not scanned: the line's "error"
  std::vector<std::string> found;  // names to show, one per confirmed record
  bool error = false;  // not scanned, or not cleaned
  bool pe = false;
  bool realtypeHit = false;
  bool skipped = false;
  std::vector<clean::Result> cleaned;  // with --clean
  std::vector<std::string> readings;   // with --explain: the explanation's readings
  std::string folder;  // a listed path that proved a folder, walked where its line would be
};

// "10M", "512K", "2G", "1000": bytes; -1 when not a size.
int64_t ParseSize(const std::string& text) {
  if (text.empty()) return -1;
  size_t used = 0;
  unsigned long long value;
  try {
    value = std::stoull(text, &used, 10);
  } catch (const std::exception&) {
    return -1;
  }
  std::string unit = text.substr(used);
  uint64_t scale = 1;
  if (unit == "K" || unit == "k") scale = 1ull << 10;
  else if (unit == "M" || unit == "m") scale = 1ull << 20;
  else if (unit == "G" || unit == "g") scale = 1ull << 30;
  else if (!unit.empty()) return -1;
  if (value > (1ull << 40)) return -1;
  return int64_t(value * scale);
}

// The lines of text the library hands out.
std::vector<std::string> Lines(char* text) {
  std::vector<std::string> lines;
  std::istringstream in(TakeText(text));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Scanner {
 public:
  Scanner(const ScanOptions& options, hs_cleaner* cleaner) : options_(options), cleaner_(cleaner) {}

  Scanned Scan(hs_scanner* scanner, scanwalk::Visit& visit) {
    Scanned out;
    out.path = visit.path;
    ToolResult result;
    if (visit.error.empty() && hs_scan_path(scanner, visit.OpenPath().c_str(), result.out()) != HS_OK) {
      const int number = hs_scanner_last_errno(scanner);
      if (visit.listed && number == EISDIR) {
        out.folder = visit.path;
        return out;
      }
      visit.error = visit.listed ? scanwalk::NamedPathFailure(visit.path, number)
                                 : hs_scanner_last_message(scanner);
    }
    if (!visit.error.empty()) {
      out.why = visit.error;
      out.error = true;
      Json members;
      members["error"] = visit.error;
      members["detections"] = Json::array();
      out.line = WithPath(visit.path, members);
      return out;
    }
    const hs_result* r = result.get();
    char* json = nullptr;
    if (hs_result_to_json(r, &json) != HS_OK) throw std::bad_alloc();
    out.line = WithPath(visit.path, TakeText(json));
    out.skipped = hs_result_skipped(r);
    out.pe = hs_result_is_pe(r);
    out.realtypeHit = hs_result_realtype(r, nullptr, nullptr, nullptr);
    for (unsigned int i = 0; i < hs_result_detection_count(r); ++i) {
      const char* name = nullptr;
      const char* reported = nullptr;
      hs_result_detection(r, i, nullptr, &name, &reported, nullptr);
      out.found.push_back(reported ? reported : name);
    }
    if (options_.explain) {
      char* text = nullptr;
      if (hs_result_explain_text(r, &text) != HS_OK) throw std::bad_alloc();
      out.readings = Lines(text);
    }
    if (cleaner_) Clean(scanner, visit, r, out);
    return out;
  }

 private:
  // Cleans the confirmed detections the module can clean, after the scan's
  // handle is closed, only while the path still names the file the scan saw.
  void Clean(hs_scanner* scanner, const scanwalk::Visit& visit, const hs_result* result, Scanned& out) {
    ToolCleaning cleaning;
    if (hs_clean_detected(scanner, cleaner_, visit.path.c_str(), result, cleaning.out()) != HS_OK)
      throw std::bad_alloc();
    std::string items;
    for (unsigned int i = 0; i < hs_cleaning_count(cleaning.get()); ++i) {
      out.cleaned.push_back(CleaningOf(cleaning.get(), i, false));
      out.error = out.error || out.cleaned.back().outcome == clean::Outcome::kError;
      char* json = nullptr;
      if (hs_cleaning_to_json(cleaning.get(), i, &json) != HS_OK) throw std::bad_alloc();
      items += (items.empty() ? "[" : ",") + TakeText(json);
    }
    if (items.empty()) return;
    out.line.back() = ',';
    out.line += "\"clean\":" + items + "]}";
  }

  const ScanOptions& options_;
  hs_cleaner* cleaner_;  // null without --clean
};

std::string TextLines(const std::string& path, const Scanned& s) {
  std::string text;
  if (!s.why.empty()) return path + ": ERROR " + s.why;
  if (s.skipped) return path + ": SKIPPED larger than --max-filesize";
  for (const std::string& name : s.found) text += (text.empty() ? "" : "\n") + path + ": " + name + " FOUND";
  for (const clean::Result& result : s.cleaned) text += "\n" + CleaningText(path, result);
  if (text.empty()) text = path + ": OK";
  for (const std::string& reading : s.readings) text += "\n" + path + ": " + reading;
  return text;
}

// Sets the scanner as the options ask; false after saying why it cannot be.
bool Configure(hs_scanner* s, const ScanOptions& options) {
  hs_scanner_set_option(s, HS_OPTION_PARTS,
                        options.realtypeOnly   ? HS_PART_REALTYPE
                        : options.recordsOnly ? HS_PART_RECORDS
                                              : HS_PART_REALTYPE | HS_PART_RECORDS);
  // No file reaches the module's 2 GiB positions, so a larger limit is none.
  if (options.maxBytes >= 0)
    hs_scanner_set_option(s, HS_OPTION_MAX_FILE_SIZE, long(std::min<int64_t>(options.maxBytes, INT32_MAX)));
  // A cleaning holds the file to what the scan saw.
  if (options.clean) hs_scanner_set_option(s, HS_OPTION_IDENTIFY, 1);
  if (!options.explain) return true;
  if (hs_scanner_set_option(s, HS_OPTION_EXPLAIN, options.explainAll ? HS_EXPLAIN_ALL : HS_EXPLAIN_SOME) !=
          HS_OK ||
      hs_scanner_explain_only(s, options.records.data(), unsigned(options.records.size()),
                              options.detectors.data(), unsigned(options.detectors.size())) != HS_OK) {
    std::fprintf(stderr, "heurscan: %s\n", hs_scanner_last_message(s));
    return false;
  }
  return true;
}

int RunScan(ToolEngine& engine, ScanOptions& options) {
  if (!options.maxFilesize.empty() && (options.maxBytes = ParseSize(options.maxFilesize)) < 0) {
    std::fprintf(stderr, "heurscan: --max-filesize %s is not a size (N, NK, NM or NG)\n",
                 options.maxFilesize.c_str());
    return kExitError;
  }
  hs_engine* started = engine.Open();
  if (!started) return kExitError;
  std::unique_ptr<ToolCleaner> cleaner;
  if (options.clean) {
    cleaner = std::make_unique<ToolCleaner>(started, options.quarantine, options.noBackup);
    if (!cleaner->get()) return kExitError;
    if (options.noBackup) WarnNoBackup();
    // The quarantine is no part of what is scanned and cleaned.
    Folder own;
    if (own.Open(hs_cleaner_quarantine_dir(cleaner->get())) && own.identity().objectKnown)
      options.walk.skipped.push_back({own.identity().device, own.identity().inode});
  }
  int jobs = options.jobs > 0 ? options.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
  Scanner scanner(options, cleaner ? cleaner->get() : nullptr);
  ScanProgress progress(!options.quiet && isatty(STDERR_FILENO));
  ScanSummary summary;
  summary.cleaning = options.clean;
  bool anyDetected = false, anyError = false;
  auto emit = [&](Scanned& s) {
    const std::string& path = s.path;
    summary.Count(s.pe, s.found.size(), s.realtypeHit, s.error, s.skipped);
    for (const clean::Result& result : s.cleaned) summary.cleaned.Count(result);
    anyDetected = anyDetected || !s.found.empty();
    anyError = anyError || s.error;
    if (!options.onlyDetected || !s.found.empty() || s.error) {
      progress.BeforeLine();
      bool written = options.format == "text" ? Stdout().Line(TextLines(path, s)) : Stdout().Line(s.line);
      if (!written) ReportUnwrittenChanges(path, s.cleaned);
    }
    progress.Update(summary, path);
  };
  // Walks the paths and scans what it meets on the workers, the lines in walk
  // order. A listed path that proves a folder is walked where its line would
  // be, by a run of its own, with workers of its own, while this one waits.
  std::function<bool(const std::string*)> scanPaths = [&](const std::string* folder) {
    // One scanner per worker, each with its file-wrap object.
    std::vector<std::unique_ptr<ToolScanner>> workers;
    for (int w = 0; w < jobs; ++w) {
      workers.push_back(std::make_unique<ToolScanner>(started));
      hs_scanner* s = workers.back()->get();
      if (!s) {
        std::fprintf(stderr, "heurscan: no scanner for worker %d: %s\n", w,
                     hs_strerror(workers.back()->status()));
        return false;
      }
      if (!Configure(s, options)) return false;
    }
    bool ok = true;
    OrderedPipeline<scanwalk::Visit, Scanned> pipeline(
        jobs,
        [&](int worker, scanwalk::Visit& visit) { return scanner.Scan(workers[worker]->get(), visit); },
        [&](Scanned& s) {
          if (s.folder.empty()) emit(s);
          else ok = scanPaths(&s.folder) && ok;
        });
    scanwalk::Walker walker(options.walk);
    auto submit = [&](scanwalk::Visit visit) {
      if (!Stdout().failed()) pipeline.Submit(std::move(visit));
    };
    if (folder) walker.Expand(*folder, submit);
    else walker.Run(options.paths, submit);
    pipeline.Finish();
    summary.skippedLinks += walker.counts().skippedLinks;
    summary.excluded += walker.counts().excluded;
    return ok;
  };
  if (!scanPaths(nullptr)) return kExitError;
  progress.Clear();
  if (!options.quiet) summary.Print();
  if (Stdout().failed() || anyError) return kExitError;
  return anyDetected ? kExitDetected : kExitClean;
}

// The options that narrow an explanation; `explain` needs none to turn it on.
// Each takes one value an occurrence, so that the paths behind it stay paths.
void AddExplainOptions(CLI::App& command, ScanOptions& o, CLI::Option* needed) {
  auto* record = command.add_option("--record", o.records, "explain only record ID (repeatable)")
                     ->type_name("ID")
                     ->expected(1)
                     ->allow_extra_args(false)
                     ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* detector = command.add_option("--detector", o.detectors,
                                      "explain only detector N, 1 to 50 (repeatable)")
                       ->type_name("N")
                       ->check(CLI::Range(1, 50))
                       ->expected(1)
                       ->allow_extra_args(false)
                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* all = command.add_flag("--all", o.explainAll,
                               "explain every detector and record, not only those whose "
                               "conditions held and the near misses");
  if (needed) {
    record->needs(needed);
    detector->needs(needed);
    all->needs(needed);
  }
}

std::function<int(ToolEngine&)> DefineScan(CLI::App& command) {
  auto o = std::make_shared<ScanOptions>();
  command.add_option("PATH", o->paths, "files or folders (walked recursively); - reads paths from stdin")
      ->required();
  command.add_flag("-0,--null", o->walk.nullSeparated, "paths read from stdin are NUL-separated (find -print0)");
  command.add_option("-j,--jobs", o->jobs, "worker threads (default: the machine's cores)")
      ->check(CLI::Range(1, 256))
      ->type_name("N");
  auto* realtypeOnly = command.add_flag("--realtype-only", o->realtypeOnly,
                                        "embedded-content detection only (no record checks)");
  command.add_flag("--records-only", o->recordsOnly, "record checks only (no embedded-content detection)")
      ->excludes(realtypeOnly);
  command.add_flag("-q,--quiet", o->quiet, "no progress line and no summary on stderr");
  command.add_flag("-i,--only-detected", o->onlyDetected,
                   "print only files with a confirmed record or an error");
  command.add_option("--format", o->format, "json (one object a line) or text (path: NAME FOUND)")
      ->check(CLI::IsMember({"json", "text"}))
      ->capture_default_str();
  command.add_option("--max-filesize", o->maxFilesize, "skip larger files (N, NK, NM, NG)")->type_name("SIZE");
  // One value an occurrence: the paths behind it are no globs.
  command.add_option("--exclude", o->walk.excludes, "skip paths matching GLOB (repeatable)")
      ->type_name("GLOB")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command.add_flag("--follow-symlinks", o->walk.followSymlinks, "follow symbolic links inside folders");
  auto* clean = command.add_flag("--clean", o->clean,
                                 "clean each confirmed detection the module cleans (7422, 10112)");
  command.add_flag("--no-backup", o->noBackup, "with --clean: keep no original of a cleaned file")
      ->needs(clean);
  command.add_option("--quarantine", o->quarantine,
                     "with --clean: keep the originals in DIR (default $XDG_STATE_HOME/heurscan/quarantine)")
      ->type_name("DIR")
      ->needs(clean);
  auto* explain = command.add_flag("--explain", o->explain,
                                   "say for each detector and record what decided its verdict");
  AddExplainOptions(command, *o, explain);
  command.footer(
      "Exit status: 0 nothing confirmed, 1 at least one record confirmed, 2 an error.\n"
      "Output members: tools/host/OUTPUT.md.");
  return [o](ToolEngine& engine) { return RunScan(engine, *o); };
}

std::function<int(ToolEngine&)> DefineExplain(CLI::App& command) {
  auto o = std::make_shared<ScanOptions>();
  o->explain = true;
  command.add_option("PATH", o->paths, "files or folders (walked recursively); - reads paths from stdin")
      ->required();
  command.add_flag("-0,--null", o->walk.nullSeparated, "paths read from stdin are NUL-separated (find -print0)");
  command.add_option("--format", o->format, "json (a scan line with its explain member) or text")
      ->check(CLI::IsMember({"json", "text"}))
      ->capture_default_str();
  AddExplainOptions(command, *o, nullptr);
  o->quiet = true;
  o->jobs = 1;
  command.footer(
      "The lines of scan --explain. Exit status as for scan: 0 nothing confirmed, 1 at least one\n"
      "record confirmed, 2 an error. Output members: tools/host/OUTPUT.md.");
  return [o](ToolEngine& engine) { return RunScan(engine, *o); };
}

}  // namespace

VX_REGISTER_COMMAND(scan, "scan", "real type and record detections of each file, folders recursively",
                    DefineScan);
VX_REGISTER_COMMAND(explain, "explain",
                    "why each detector and record decided as it did on each file", DefineExplain);

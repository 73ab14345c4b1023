// scan PATH... | -: one JSON line per file, with what the real-type exports
// say of it and which of the module's detection records it meets, evaluated
// as an engine evaluates them (engine/record_eval.h, tools/host/SCAN.md,
// tools/host/OUTPUT.md). Files are scanned by worker threads after one
// LibInit, each worker with its own file-wrap object, and every file with
// its own handle, BlockCache and PeImage; lines come out in walk order.
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "engine/clean.h"
#include "engine/explain.h"
#include "engine/quarantine.h"
#include "tools/host/clean_report.h"
#include "tools/host/command.h"
#include "engine/open_file.h"
#include "tools/host/output.h"
#include "tools/host/realtype.h"
#include "engine/record_eval.h"
#include "tools/host/ordered_pipeline.h"
#include "tools/host/scan_progress.h"
#include "tools/host/scan_walk.h"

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
  explain::Selection selection;
};

// The outcome of one file, as the output and the summary need it.
struct Scanned {
  Json line;
  std::vector<std::string> found;  // names to show, one per confirmed record
  bool error = false;
  bool pe = false;
  bool realtypeHit = false;
  bool skipped = false;
  std::vector<clean::Result> cleaned;  // with --clean
  Json explanation;                    // with --explain: the line's explain member
  std::vector<std::string> readings;   // and its readings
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

Json DetectionJson(const recordeval::Detection& d) {
  Json item;
  item["record_id"] = d.id;
  item["name"] = ByteText(d.name);
  if (!d.reported.empty()) item["reported"] = ByteText(d.reported);
  item["verdict"] = d.verdict;
  return item;
}

class Scanner {
 public:
  Scanner(Engine& engine, const ScanOptions& options, DetectionRecord* const* table, uint32_t count,
          clean::Cleaner* cleaner)
      : engine_(engine), options_(options), table_(table), count_(count), cleaner_(cleaner) {}

  Scanned Scan(FileWrapObject* files, scanwalk::Visit& visit) {
    Scanned out;
    PutPath(out.line, visit.path);
    std::vector<recordeval::Detection> detections;
    if (visit.error.empty()) visit.error = Evaluate(files, visit, out, detections);
    if (!out.folder.empty()) return out;
    if (!visit.error.empty()) {
      out.error = true;
      out.line["error"] = visit.error;
    }
    Json items = Json::array();
    for (const recordeval::Detection& d : detections) {
      items.push_back(DetectionJson(d));
      out.found.push_back(d.reported.empty() ? d.name : d.reported);
    }
    out.line["detections"] = items;
    if (!out.explanation.is_null()) out.line["explain"] = std::move(out.explanation);
    if (cleaner_) Clean(files, visit, detections, out);
    return out;
  }

 private:
  // Fills size, realtype and pe; the error text when the file cannot be read.
  std::string Evaluate(FileWrapObject* files, const scanwalk::Visit& visit, Scanned& out,
                       std::vector<recordeval::Detection>& detections) {
    OpenFile file(files, visit.OpenPath());
    if (!file.ok() && visit.listed) {
      if (file.errorNumber() == EISDIR) out.folder = visit.path;
      return out.folder.empty() ? scanwalk::NamedPathFailure(visit.path, file.errorNumber()) : "";
    }
    if (!file.ok()) return file.error();
    out.line["size"] = file.size();
    if (options_.maxBytes >= 0 && file.size() > options_.maxBytes) {
      out.skipped = true;
      out.line["skipped"] = "larger than --max-filesize";
      return "";
    }
    // With --explain, the same evaluation is heard as it decides.
    std::optional<explain::Collector> collector;
    if (options_.explain) collector.emplace(engine_.setVerdictObserver);
    if (!options_.recordsOnly) {
      if (collector) collector->RealTypeBegins();
      Json realtype = DescribeRealType(engine_, file.handle(), file.size());
      if (collector) collector->RealTypeEnds();
      out.realtypeHit = realtype["hit"].get<bool>();
      out.line["realtype"] = realtype;
    }
    if (!options_.realtypeOnly) {
      recordeval::ScannedFile scanned(file.files(), file.handle(), file.size());
      out.pe = scanned.isPe();
      out.line["pe"] = out.pe;
      if (collector) collector->RecordsAsked(out.pe);
      detections = recordeval::EvaluateRecords(scanned, table_, count_,
                                               collector ? &*collector : nullptr);
    }
    if (collector) {
      const explain::FileExplanation explanation = collector->Take(table_, count_);
      out.explanation = explain::ExplanationJson(explanation, options_.selection);
      out.readings = explain::ExplanationReadings(explanation, options_.selection);
    }
    return "";
  }

  // Cleans the confirmed detections the module can clean, after the scan's
  // handle is closed, only while the path still names the file the walk saw.
  void Clean(FileWrapObject* files, const scanwalk::Visit& visit,
             const std::vector<recordeval::Detection>& detections, Scanned& out) {
    out.cleaned = cleaner_->CleanConfirmed(files, visit.path, visit.identity, detections);
    Json items = Json::array();
    for (const clean::Result& result : out.cleaned) {
      Json item;
      DescribeCleaning(result, item);
      items.push_back(item);
      out.error = out.error || result.outcome == clean::Outcome::kError;
    }
    if (!items.empty()) out.line["clean"] = items;
  }

  Engine& engine_;
  const ScanOptions& options_;
  DetectionRecord* const* table_;
  uint32_t count_;
  clean::Cleaner* cleaner_;  // null without --clean
};

std::string TextLines(const std::string& path, const Scanned& s) {
  std::string text;
  if (s.line.contains("error")) return path + ": ERROR " + s.line["error"].get<std::string>();
  if (s.skipped) return path + ": SKIPPED " + s.line["skipped"].get<std::string>();
  for (const std::string& name : s.found) text += (text.empty() ? "" : "\n") + path + ": " + name + " FOUND";
  for (const clean::Result& result : s.cleaned) text += "\n" + CleaningText(path, result);
  if (text.empty()) text = path + ": OK";
  for (const std::string& reading : s.readings) text += "\n" + path + ": " + reading;
  return text;
}

int RunScan(Engine& engine, ScanOptions& options) {
  if (!options.maxFilesize.empty() && (options.maxBytes = ParseSize(options.maxFilesize)) < 0) {
    std::fprintf(stderr, "heurscan: --max-filesize %s is not a size (N, NK, NM or NG)\n",
                 options.maxFilesize.c_str());
    return kExitError;
  }
  Quarantine quarantine;
  std::unique_ptr<clean::Cleaner> cleaner;
  if (options.clean) {
    options.walk.identify = true;  // a cleaning compares the file with what the walk saw
    std::string error;
    if (!quarantine.Open(options.quarantine.empty() ? Quarantine::DefaultFolder() : options.quarantine, &error)) {
      std::fprintf(stderr, "heurscan: %s\n", error.c_str());
      return kExitError;
    }
    if (options.noBackup) WarnNoBackup();
    const FileIdentity own = quarantine.identity();
    if (own.objectKnown) options.walk.skipped.push_back({own.device, own.inode});
  }
  if (!engine.Start()) return kExitError;
  if (options.explain && !engine.setVerdictObserver) {
    std::fprintf(stderr, "heurscan: the module in %s cannot explain: it lacks SetVerdictObserver\n",
                 engine.moduleDirectory().c_str());
    return kExitError;
  }
  options.selection = {{options.detectors.begin(), options.detectors.end()},
                       {options.records.begin(), options.records.end()},
                       options.explainAll};
  if (options.clean) {
    cleaner = std::make_unique<clean::Cleaner>(engine, quarantine, !options.noBackup);
    std::string error;
    if (!cleaner->Start(&error)) {
      std::fprintf(stderr, "heurscan: %s\n", error.c_str());
      return kExitError;
    }
  }
  // The engine's view of the table: through the loaded module's export.
  DetectionRecord** table = nullptr;
  uint32_t count = 0;
  if (!engine.heurGetDetectionInfo(&table, &count)) {
    std::fprintf(stderr, "heurscan: HeurGetDetectionInfo failed\n");
    return kExitError;
  }
  int jobs = options.jobs > 0 ? options.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
  Scanner scanner(engine, options, table, count, cleaner.get());
  ScanProgress progress(!options.quiet && isatty(STDERR_FILENO));
  ScanSummary summary;
  summary.cleaning = options.clean;
  bool anyDetected = false, anyError = false;
  auto emit = [&](Scanned& s) {
    std::string path = s.line["path"].get<std::string>();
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
    std::vector<std::unique_ptr<WorkerFiles>> workerFiles;
    for (int w = 0; w < jobs; ++w) {
      workerFiles.push_back(std::make_unique<WorkerFiles>(engine));
      if (!workerFiles.back()->get()) {
        std::fprintf(stderr, "heurscan: zazavoz.dll gives no file-wrap object for worker %d\n", w);
        return false;
      }
    }
    bool ok = true;
    OrderedPipeline<scanwalk::Visit, Scanned> pipeline(
        jobs,
        [&](int worker, scanwalk::Visit& visit) { return scanner.Scan(workerFiles[worker]->get(), visit); },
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
void AddExplainOptions(CLI::App& command, ScanOptions& o, CLI::Option* needed) {
  auto* record = command.add_option("--record", o.records, "explain only record ID (repeatable)")
                     ->type_name("ID")
                     ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* detector = command.add_option("--detector", o.detectors,
                                      "explain only detector N, 1 to 50 (repeatable)")
                       ->type_name("N")
                       ->check(CLI::Range(1, 50))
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

std::function<int(Engine&)> DefineScan(CLI::App& command) {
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
  command.add_option("--exclude", o->walk.excludes, "skip paths matching GLOB (repeatable)")
      ->type_name("GLOB")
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
  return [o](Engine& engine) { return RunScan(engine, *o); };
}

std::function<int(Engine&)> DefineExplain(CLI::App& command) {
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
  return [o](Engine& engine) { return RunScan(engine, *o); };
}

}  // namespace

VX_REGISTER_COMMAND(scan, "scan", "real type and record detections of each file, folders recursively",
                    DefineScan);
VX_REGISTER_COMMAND(explain, "explain",
                    "why each detector and record decided as it did on each file", DefineExplain);

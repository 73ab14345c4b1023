// quarantine list | restore ID [--to PATH] [--overwrite] | purge
// [--older-than AGE]: the originals that cleaning kept (engine/quarantine.h,
// tools/host/CLEAN.md).
#include <memory>

#include "engine/quarantine.h"
#include "tools/host/command.h"
#include "tools/host/output.h"

namespace {

// The three App pointers are borrowed: the parser owns the subcommands, and RunQuarantine asks
// them which one was given.
struct QuarantineOptions {
  std::string folder;
  std::string format = "json";
  std::string id;
  std::string to;
  bool overwrite = false;
  std::string olderThan;
  CLI::App* list = nullptr;
  CLI::App* restore = nullptr;
  CLI::App* purge = nullptr;
};

// "30d", "12h", "45m", "90s" or a number of seconds; -1 when not an age.
int64_t ParseAge(const std::string& text) {
  // stoll sets used to the count of characters it read, so the unit is what follows: "30d" gives
  // 30 and "d", hence 30 * 86400 = 2592000 seconds. Text without a number and numbers out of range
  // both throw, and both end as -1.
  size_t used = 0;
  long long value;
  try {
    value = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    return -1;
  }
  std::string unit = text.substr(used);
  // Scale 0 marks an unknown unit, so "30x" and "30dd" are refused below.
  int64_t scale = unit.empty() || unit == "s" ? 1 : unit == "m" ? 60 : unit == "h" ? 3600 : unit == "d" ? 86400 : 0;
  // The cap keeps the product in range: 86400 is below 2^17, so even 2^40 days stay below 2^57
  // seconds. Zero passes and is a valid age.
  if (value < 0 || scale == 0 || value > (int64_t(1) << 40)) return -1;
  return value * scale;
}

int List(const Quarantine& quarantine, const QuarantineOptions& options) {
  for (const QuarantineEntry& e : quarantine.Entries()) {
    bool written;
    if (options.format == "text") {
      written = Stdout().Line(e.id + " " + QuarantineTime(e.seconds) + " " + e.outcome + " " + e.recordName + " " + e.path);
    } else {
      Json line;
      line["id"] = e.id;
      line["time"] = QuarantineTime(e.seconds);
      line["outcome"] = e.outcome;
      line["record_id"] = e.recordId;
      line["name"] = e.recordName;
      line["action"] = e.action;
      PutPath(line, e.path);
      line["size"] = e.size;
      line["sha256"] = e.sha256;
      if (!e.restoredTo.empty()) {
        // line already holds the original's place under path, so the restored path goes through an
        // object of its own and is stored under restored_to.
        Json restored;
        PutPath(restored, e.restoredTo);
        line["restored_to"] = restored["path"];
      }
      written = Stdout().Line(line);
    }
    // The first line that cannot be written ends the listing, as the later ones would have no
    // reader.
    if (!written) return kExitError;
  }
  return kExitClean;
}

int RunQuarantine(QuarantineOptions& options) {
  Quarantine quarantine;
  std::string error;
  // Opened before the subcommand is looked at, since all three work on it; a folder that cannot be
  // opened fails each of them alike.
  if (!quarantine.Open(options.folder.empty() ? Quarantine::DefaultFolder() : options.folder, &error)) {
    std::fprintf(stderr, "heurscan: %s\n", error.c_str());
    return kExitError;
  }
  if (options.list->parsed()) return List(quarantine, options);
  if (options.restore->parsed()) {
    std::string written;
    if (!quarantine.Restore(options.id, options.to, options.overwrite, &written, &error)) {
      std::fprintf(stderr, "heurscan: %s\n", error.c_str());
      return kExitError;
    }
    // The file is already back in place here. A failure at this point says only that the line
    // could not be written, not that the restore was undone.
    return Stdout().Line(written + ": restored from quarantine " + options.id) ? kExitClean : kExitError;
  }
  // Reaching this point means purge, because the parser demands exactly one subcommand and the
  // other two have returned. Without --older-than the age stays -1, which ParseAge does not give
  // for a valid age, so Purge can tell "no limit given" from an age of 0.
  int64_t age = -1;
  if (!options.olderThan.empty() && (age = ParseAge(options.olderThan)) < 0) {
    std::fprintf(stderr, "heurscan: --older-than %s is not an age (N, Ns, Nm, Nh or Nd)\n",
                 options.olderThan.c_str());
    return kExitError;
  }
  size_t entries = 0, items = 0;
  if (!quarantine.Purge(age, &entries, &items, &error)) {
    std::fprintf(stderr, "heurscan: %s\n", error.c_str());
    return kExitError;
  }
  std::string text = "purged " + std::to_string(entries) + " entries and " + std::to_string(items) + " items";
  return Stdout().Line(text) ? kExitClean : kExitError;
}

std::function<int(ToolEngine&)> DefineQuarantine(CLI::App& command) {
  // Shared with the returned lambda, because parsing fills the members only after this function
  // has ended.
  auto options = std::make_shared<QuarantineOptions>();
  command.add_option("--quarantine", options->folder,
                     "the quarantine folder (default $XDG_STATE_HOME/heurscan/quarantine)")
      ->type_name("DIR");
  command.require_subcommand(1, 1);
  options->list = command.add_subcommand("list", "the entries, oldest first: one line each");
  options->list->add_option("--format", options->format, "json (one object a line) or text")
      ->check(CLI::IsMember({"json", "text"}))
      ->capture_default_str();
  options->restore = command.add_subcommand("restore", "write an original back, byte for byte");
  options->restore->add_option("ID", options->id, "the entry's id (or a unique prefix of 4 or more digits)")
      ->required();
  options->restore->add_option("--to", options->to, "write it to PATH instead of its own path")
      ->type_name("PATH");
  options->restore->add_flag("--overwrite", options->overwrite, "replace a file that is at the target");
  options->purge = command.add_subcommand("purge", "remove entries and the originals they keep");
  options->purge->add_option("--older-than", options->olderThan,
                             "only those quarantined longer ago than AGE (30d, 12h, 45m, 90s)")
      ->type_name("AGE");
  // fallthrough hands options a subcommand does not know to the parent, so --quarantine DIR also
  // works after the subcommand, as in "quarantine list --quarantine DIR".
  for (CLI::App* sub : {options->list, options->restore, options->purge}) sub->fallthrough();
  command.footer("tools/host/CLEAN.md. Exit status: 0 done, 2 an error.");
  return [options](ToolEngine&) { return RunQuarantine(*options); };
}

}  // namespace

VX_REGISTER_COMMAND(quarantine, "quarantine", "list, restore or purge the originals cleaning kept",
                    DefineQuarantine);

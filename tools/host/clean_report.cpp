/*
 * Converts one cleaning answer of the library into a clean::Result and presents it as a text line,
 * as counts or as a message on standard error. CleaningOf comes first, since the other functions
 * work on the Result alone. ReportUnwrittenChanges reuses CleaningText, so a change reported on
 * standard error reads the same as its line in text output.
 */
#include "tools/host/clean_report.h"

#include <cstdio>

clean::Result CleaningOf(const hs_cleaning* cleaning, unsigned int index, bool forced) {
  clean::Result r;
  const char* name = nullptr;
  const char* quarantine = nullptr;
  const char* reason = nullptr;
  // The outcome starts as an error and the strings as null, so whatever the call below leaves
  // unset reads as an error without text, not as a success.
  hs_clean_outcome outcome = HS_CLEAN_ERROR;
  int code = 0;
  hs_cleaning_get(cleaning, index, &r.id, &name, &outcome, &code, &quarantine, &reason);
  // Indexed by the distance from HS_CLEAN_REPAIRED, so the order here must follow the library's
  // values, and those must be consecutive. An outcome added to the library needs its entry here,
  // or the lookup runs past the end.
  static constexpr clean::Outcome kOutcomes[] = {clean::Outcome::kRepaired, clean::Outcome::kDeleted,
                                                 clean::Outcome::kNotDetected,
                                                 clean::Outcome::kNotCleaned, clean::Outcome::kError};
  r.outcome = kOutcomes[outcome - HS_CLEAN_REPAIRED];
  r.forced = forced;
  // A std::string must not be built from a null pointer; the code below tests for empty instead.
  r.name = name ? name : "";
  r.quarantineId = quarantine ? quarantine : "";
  r.reason = reason ? reason : "";
  // Code 0 stands for a module that was not called, which lets CleaningText choose between the
  // module's answer and the stored reason.
  r.moduleCalled = code != 0;
  r.code = code;
  return r;
}

std::string CleaningText(const std::string& path, const clean::Result& r) {
  // A result without a name is shown by its id, as in "record 7422".
  std::string name = r.name.empty() ? "record " + std::to_string(r.id) : r.name;
  switch (r.outcome) {
    case clean::Outcome::kRepaired:
    case clean::Outcome::kDeleted: {
      std::string text = path + ": " + name + " " + clean::OutcomeName(r.outcome);
      if (r.forced) text += " (forced, not proven)";
      return text + (r.quarantineId.empty() ? ", no copy kept" : ", original in quarantine " + r.quarantineId);
    }
    case clean::Outcome::kNotDetected: return path + ": " + r.reason;
    case clean::Outcome::kNotCleaned:
      // The module's own answer is the reason only when it cleaned nothing;
      // after a 1999 the tool's reason stands (a failed write, a swap).
      if (r.moduleCalled && r.code != VORIDEV1_RESULT_CLEANED)
        return path + ": " + name + " not cleaned: the module answered " + std::to_string(r.code) + " (" +
               clean::ResultMeaning(r.code) + "): nothing done";
      return path + ": " + name + " not cleaned: " + r.reason;
    case clean::Outcome::kError: break;
  }
  return path + ": ERROR " + r.reason;
}

void CleanCounts::Count(const clean::Result& r) {
  switch (r.outcome) {
    case clean::Outcome::kRepaired: ++repaired; break;
    case clean::Outcome::kDeleted: ++deleted; break;
    case clean::Outcome::kNotDetected: ++notDetected; break;
    case clean::Outcome::kNotCleaned: ++notCleaned; break;
    case clean::Outcome::kError: ++errors; break;
  }
  // Counted apart from the outcome: a repair with a kept original raises both repaired and
  // quarantined, so the counts of a summary can add up to more than the files.
  quarantined += !r.quarantineId.empty();
}

std::string CleanCounts::Text() const {
  // Results not detected and errors are left out here; a caller that wants them shown has to add
  // them, as RunClean does.
  return std::to_string(repaired) + " repaired, " + std::to_string(deleted) + " deleted, " +
         std::to_string(notCleaned) + " not cleaned, " + std::to_string(quarantined) + " quarantined";
}

void WarnNoBackup() {
  std::fprintf(stderr,
               "heurscan: warning: --no-backup: the originals of cleaned files are not kept; "
               "a repair or a deletion cannot be undone\n");
}

bool ReportUnwrittenChanges(const std::string& path, const std::vector<clean::Result>& results) {
  bool changed = false;
  for (const clean::Result& r : results) {
    if (r.outcome != clean::Outcome::kRepaired && r.outcome != clean::Outcome::kDeleted) continue;
    std::fprintf(stderr, "heurscan: not in the output: %s\n", CleaningText(path, r).c_str());
    changed = true;
  }
  return changed;
}

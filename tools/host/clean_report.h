// How a cleaning is shown (tools/host/CLEAN.md, tools/host/OUTPUT.md): the
// text line and the counts of a summary. The members of a `clean` line and
// of each item of a scan line's `clean` come from libheurscan
// (hs_cleaning_to_json).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/clean.h"
#include "heurscan.h"
#include "tools/host/json.h"

// The index-th cleaning of a libheurscan answer, as the reports take it;
// forced: the cleaning was asked for with HS_CLEAN_FORCE.
clean::Result CleaningOf(const hs_cleaning* cleaning, unsigned int index, bool forced);
// "FILE: NAME repaired, original in quarantine ID" and the other forms.
std::string CleaningText(const std::string& path, const clean::Result& result);

struct CleanCounts {
  uint64_t repaired = 0, deleted = 0, notDetected = 0, notCleaned = 0, quarantined = 0, errors = 0;

  void Count(const clean::Result& result);
  // "N repaired, N deleted, N not cleaned, N quarantined"
  std::string Text() const;
};

// A file whose line could not be written must not have been changed
// silently: each cleaning of it that changed it (a repair, a deletion) is
// said on standard error instead, "heurscan: not in the output: " and its
// text line. True when there was one.
bool ReportUnwrittenChanges(const std::string& path, const std::vector<clean::Result>& results);

// The warning --no-backup gives on standard error.
void WarnNoBackup();

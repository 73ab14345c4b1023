// What `scan` tells the user on standard error: a progress line while
// standard error is a terminal, and a summary at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tools/host/clean_report.h"

struct ScanSummary {
  void Count(bool pe, size_t confirmed, bool realtypeHit, bool error, bool skipped);
  void Print() const;
  double Seconds() const;

  uint64_t files = 0, peFiles = 0, confirmed = 0, realtypeHits = 0, errors = 0, skipped = 0;
  uint64_t skippedLinks = 0, excluded = 0;
  bool cleaning = false;  // --clean: the cleaning counts are shown too
  CleanCounts cleaned;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

class ScanProgress {
 public:
  explicit ScanProgress(bool enabled);
  // Redraws the line at most a few times a second, and at once after a
  // BeforeLine that erased it.
  void Update(const ScanSummary& summary, const std::string& path);
  // Erases the line before a result is printed, when standard output is a
  // terminal too: the result would otherwise be written into the line.
  void BeforeLine();
  void Clear();

 private:
  bool enabled_;
  bool sharedTerminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};
